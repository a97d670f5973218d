#pragma once

#include <cstdint>

// A range is cut into pieces, and a piece into packets, counting from the range's first byte (not
// the resource's). Only the last of each may be short.
namespace kelt_pcdn::p2plib {

inline constexpr uint32_t kPacketSize = 1024;
inline constexpr uint32_t kPacketsPerPiece = 32;
inline constexpr uint32_t kPieceSize = kPacketSize * kPacketsPerPiece;
inline constexpr uint32_t kLastPktId = kPacketsPerPiece - 1;

// Offsets inside a range are held in 32 bits.
inline constexpr uint64_t kMaxRangeLen = UINT32_MAX;

constexpr uint64_t pieceOffset(uint64_t pieceId) { return pieceId * kPieceSize; }

constexpr uint64_t packetOffset(uint64_t pieceId, uint32_t pktId) {
  return pieceOffset(pieceId) + (uint64_t{pktId} * kPacketSize);
}

constexpr uint32_t piecesIn(uint64_t bytes) { return static_cast<uint32_t>((bytes + kPieceSize - 1) / kPieceSize); }

constexpr uint32_t packetsIn(uint64_t bytes) { return static_cast<uint32_t>((bytes + kPacketSize - 1) / kPacketSize); }

// The mask of a piece's first `count` packets.
constexpr uint32_t firstPackets(uint32_t count) { return count >= kPacketsPerPiece ? UINT32_MAX : (1U << count) - 1; }

}  // namespace kelt_pcdn::p2plib
