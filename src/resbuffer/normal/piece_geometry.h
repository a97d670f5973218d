#pragma once

#include <algorithm>
#include <cstdint>

namespace kelt_pcdn::main_access {

/// How a file is cut into pieces, and those into packets. Only the last of each may be short.
struct PieceGeometry {
  static constexpr uint32_t kPacketSize = 1024;
  /// 4 TiB in pieces of 32 KiB. The size comes from a server or a file, and must not decide how much we allocate.
  static constexpr uint32_t kMaxPieces = 1U << 27;

  uint64_t fileSize = 0;
  uint32_t pieceSize = 0x100000;
  uint32_t pieceNum = 0;

  static constexpr uint64_t unitsIn(uint64_t bytes, uint32_t unit) {
    return bytes / unit + (bytes % unit != 0 ? 1 : 0);
  }

  /// The three numbers agree. All else here takes that for granted.
  bool isValid() const { return pieceSize != 0 && pieceNum <= kMaxPieces && pieceNum == unitsIn(fileSize, pieceSize); }

  uint64_t pieceOffset(uint32_t piece) const { return uint64_t{piece} * pieceSize; }
  /// Where the pieces before `piece` end.
  uint64_t endBefore(uint32_t piece) const { return std::min(pieceOffset(piece), fileSize); }
  /// 0 beyond the last piece.
  uint32_t pieceLength(uint32_t piece) const { return piece < pieceNum ? lengthAt(pieceOffset(piece), pieceSize) : 0; }

  // Packets are numbered over the whole file. Neither of these two counts is ever 0: callers divide by them.
  uint64_t filePacketCnt() const { return std::max<uint64_t>(unitsIn(fileSize, kPacketSize), 1); }
  uint32_t piecePacketCnt() const { return std::max(packetsIn(pieceSize), 1U); }

  uint32_t packetsOfPiece(uint32_t piece) const { return packetsIn(pieceLength(piece)); }
  uint64_t filePacket(uint32_t piece, uint32_t position) const { return uint64_t{piece} * piecePacketCnt() + position; }
  uint64_t firstPacketOfPiece(uint32_t piece) const {
    return piece < pieceNum ? filePacket(piece, 0) : unitsIn(fileSize, kPacketSize);
  }
  uint32_t pieceOfPacket(uint64_t packet) const { return static_cast<uint32_t>(packet / piecePacketCnt()); }
  uint32_t positionInPiece(uint64_t packet) const { return static_cast<uint32_t>(packet % piecePacketCnt()); }
  uint32_t packetLength(uint64_t packet) const { return lengthAt(packetOffset(packet), kPacketSize); }
  static uint64_t packetOffset(uint64_t packet) { return packet * kPacketSize; }
  static uint64_t packetAt(uint64_t offset) { return offset / kPacketSize; }

 private:
  static uint32_t packetsIn(uint32_t bytes) { return static_cast<uint32_t>(unitsIn(bytes, kPacketSize)); }
  uint32_t lengthAt(uint64_t offset, uint32_t unit) const {
    return offset < fileSize ? static_cast<uint32_t>(std::min<uint64_t>(fileSize - offset, unit)) : 0;
  }
};

}  // namespace kelt_pcdn::main_access
