#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"

// The datagrams that move one range from a peer to us. Members are in wire order: mind that
// taskId and p2pTaskId change places from message to message.
namespace vex_vp2p {

/// A long fileName or host ends the frame early, before the fields after it: fitTail() cuts them first.
struct PeerRangeReq : Message<Command::kPeerRangeReq> {
  uint8_t leadByte = 1;
  uint64_t fromPeerId = 0;
  uint32_t p2pTaskId = 0;
  uint32_t taskId = 0;
  std::string resId;
  RangeMap ranges;  // first byte -> last byte
  std::vector<uint32_t> idList;
  // Optional
  std::string fileName;
  uint32_t appId = 0;
  std::string host;
  uint16_t edgeFlag = 0;

  /// Shortens fileName so that every field fits, and clears a host that leaves no room for a file name at all.
  /// Neither a character nor a %-escape is split. False when everything fitted as it was.
  bool fitTail();

 private:
  void fields(FieldCodec& io) override;
};

/// A peer may answer with a value that has no name here.
enum class RangeResult : uint8_t {
  kAccept = 0,
  kNoEnoughBw = 1,
  kNoRequireFile = 2,
  kNoRequireData = 3,
  kSysBadStatus = 4,
  kRateLimit = 5,
};

const char* rangeResultName(RangeResult result);

struct PeerRangeRsp : Message<Command::kPeerRangeRsp> {
  uint8_t leadByte = 1;
  uint64_t fromPeerId = 0;
  uint32_t p2pTaskId = 0;
  uint32_t taskId = 0;
  std::string resId;
  RangeResult result = RangeResult::kAccept;

 private:
  void fields(FieldCodec& io) override;
};

/// In a data packet's flags: this is a copy of a packet sent before.
inline constexpr uint8_t kResentFlag = 0x01;

/// One packet of a range. Every downloaded kilobyte is one of these, so it owns no text: making
/// one and decoding it allocates nothing. resId and payload are views, also in a copy of the
/// message: of the package they were decoded from, or of the sender's bytes until encode().
struct PeerPacketData : Message<Command::kPeerPacketData, 2048> {
  uint64_t fromPeerId = 0;
  uint32_t taskId = 0;
  uint32_t p2pTaskId = 0;
  std::string_view resId;
  uint64_t offset = 0;  // of the payload in the resource
  uint8_t flags = 0;
  uint32_t number1 = 0;
  std::string_view payload;

  bool isResent() const { return (flags & kResentFlag) != 0; }

 private:
  void fields(FieldCodec& io) override;
};

/// The compact form of PeerPacketData. Its payload is a view too.
struct PeerPacketDataV2 : Message<Command::kPeerPacketDataV2, 2048> {
  uint32_t p2pTaskId = 0;
  uint64_t offset = 0;  // of the payload in the resource
  uint8_t flags = 0;
  uint32_t number1 = 0;
  std::string_view payload;

  bool isResent() const { return (flags & kResentFlag) != 0; }

 private:
  void fields(FieldCodec& io) override;
};

/// Which packets of one piece have arrived.
struct PieceAckInfo {
  static auto fields(auto& r) { return std::tie(r.startPktSeq, r.maxPktId, r.bitmap); }

  uint16_t startPktSeq = 0;  // the piece's first packet, counted from the start of the range
  uint8_t maxPktId = 0;      // the last packet of the piece that the bitmap speaks for
  uint32_t bitmap = 0;       // bit n: packet n has arrived
};

/// The pieces are required: with more than fit into one frame, encode() fails.
struct PeerDataAckMsg : Message<Command::kPeerDataAck> {
  uint64_t fromPeerId = 0;
  uint32_t taskId = 0;
  uint32_t p2pTaskId = 0;
  std::string resId;
  ShortList<PieceAckInfo> pieces;
  // Optional
  uint32_t appId = 0;
  std::string extraText;

  /// What one more piece adds to wireSize().
  static constexpr size_t kPieceSize = 7;

 private:
  void fields(FieldCodec& io) override;
};

/// Cancels a range.
struct PeerRemoveRange : Message<Command::kPeerRemoveRange> {
  uint8_t leadByte = 1;
  uint64_t fromPeerId = 0;
  uint32_t p2pTaskId = 0;
  uint32_t taskId = 0;
  std::string resId;
  // Optional
  uint32_t appId = 0;
  std::string extraText;

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p
