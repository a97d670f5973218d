#include "testnet/range_sender.h"

#include <algorithm>
#include <array>
#include <bit>

#include "transfer/geometry.h"

namespace testnet {

using namespace kelt_pcdn::p2plib;

namespace {

// A piece that the receiver reports a second time needed more than the two copies of its first report: the path
// loses them too. From then on the node repeats the piece's missing packets itself, since the receiver reports a piece
// only a few times. Repeating the packets of every report would fill the path with packets that most likely arrived,
// as the receiver falls silent about a piece once it is whole.
constexpr uint32_t kReportsBeforeRepeats = 2;

}  // namespace

RangeSender::RangeSender(const vex_vp2p::PeerRangeReq& request, const common::SockAddr& to, const Content& content,
                         Outlet& outlet)
    : outlet_(outlet),
      to_(to),
      content_(content),
      p2p_task_id_(request.p2pTaskId),
      task_id_(request.taskId),
      res_id_(request.resId),
      begin_(request.ranges.begin()->first),
      length_(request.ranges.begin()->second - begin_ + 1),
      compact_(request.edgeFlag != 0) {}

uint32_t RangeSender::packetCount() const { return packetsIn(length_); }

uint32_t RangeSender::lastSeqOf(uint32_t pieceId) const {
  return std::min(pieceId * kPacketsPerPiece + kLastPktId, packetCount() - 1);
}

uint32_t RangeSender::sendNext() {
  if (outlet_.knobs.hostile && next_seq_ % kPacketsPerPiece == 0) sendHostileFrames(next_seq_);
  return sendPacket(next_seq_++, /*resent=*/false);
}

// Twice, since the receiver reports a piece only a few times.
uint32_t RangeSender::resendMissing(const vex_vp2p::PeerDataAckMsg& ack) {
  uint32_t count = 0;
  for (const vex_vp2p::PieceAckInfo& entry : ack.pieces) {
    const uint32_t pieceId = entry.startPktSeq / kPacketsPerPiece;
    const uint32_t missing = ~entry.bitmap & firstPackets(entry.maxPktId + 1U);
    Report& report = reports_[pieceId];
    report.missing = missing;
    report.coversEnd = uint32_t{entry.startPktSeq} + entry.maxPktId >= lastSeqOf(pieceId);
    ++report.count;
    count += resend(pieceId, missing);
    count += resend(pieceId, missing);
  }
  return count;
}

// A piece's last packet makes the receiver report whatever it lacks before it.
uint32_t RangeSender::repeat() {
  const bool probe = rounds_++ < outlet_.knobs.probeRounds;
  uint32_t count = 0;
  for (uint32_t pieceId = 0; pieceId < piecesIn(length_); ++pieceId) {
    const auto found = reports_.find(pieceId);
    const Report report = found != reports_.end() ? found->second : Report{};
    const uint32_t lastPacket = 1U << lastSeqOf(pieceId) % kPacketsPerPiece;
    const uint32_t missing = report.count >= kReportsBeforeRepeats ? report.missing : 0;
    count += resend(pieceId, missing | (probe && !report.coversEnd ? lastPacket : 0));
  }
  return count;
}

uint32_t RangeSender::resend(uint32_t pieceId, uint32_t packets) {
  uint32_t count = 0;
  for (; packets != 0 && !stopped_; packets &= packets - 1) {
    const uint32_t seq = pieceId * kPacketsPerPiece + std::countr_zero(packets);
    if (seq < next_seq_ && sendPacket(seq, /*resent=*/true) != 0) ++count;
  }
  return count;
}

uint32_t RangeSender::sendPacket(uint32_t seq, bool resent) {
  const EdgeKnobs& knobs = outlet_.knobs;
  if (knobs.withholdData) return 0;

  const uint64_t position = uint64_t{seq} * kPacketSize;
  const uint64_t offset = begin_ + position;
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(kPacketSize, length_ - position));
  std::array<char, kPacketSize> payload;
  content_.fill(offset, {payload.data(), size});
  if (knobs.corruptOffset && *knobs.corruptOffset - offset < size) {
    char& byte = payload[static_cast<size_t>(*knobs.corruptOffset - offset)];
    byte = static_cast<char>(~byte);
  }
  outlet_.wire.send(frameOf(offset, {payload.data(), size}, resent), to_);
  return size;
}

std::string_view RangeSender::frameOf(uint64_t offset, std::string_view payload, bool resent) {
  const auto finish = [&](auto& packet) {
    packet.p2pTaskId = p2p_task_id_;
    packet.offset = offset;
    packet.flags = resent ? vex_vp2p::kResentFlag : 0;
    packet.payload = payload;
    return packet.toWire(outlet_.knobs.scramble);
  };
  if (compact_) return finish(outlet_.compactPacket);
  outlet_.fullPacket.fromPeerId = outlet_.peerId;
  outlet_.fullPacket.taskId = task_id_;
  outlet_.fullPacket.resId = res_id_;
  return finish(outlet_.fullPacket);
}

// None of these may be taken, and all carry wrong bytes, so it shows if one is.
void RangeSender::sendHostileFrames(uint32_t seq) {
  const uint64_t position = uint64_t{seq} * kPacketSize;
  const uint64_t offset = begin_ + position;
  const auto due = static_cast<size_t>(std::min<uint64_t>(kPacketSize, length_ - position));
  const std::string poison(1900, '\xEE');
  const auto frame = [&](uint64_t at, size_t size) { return frameOf(at, {poison.data(), size}, /*resent=*/false); };
  const auto send = [&](std::string_view datagram) { outlet_.wire.send(datagram, to_); };

  send(frame(offset + 1, due));
  send(frame(offset, due - 1));
  send(frame(offset, due + 1));
  send(frame(offset, poison.size()));
  send(frame(begin_ - kPacketSize, kPacketSize));
  send(frame(begin_ + uint64_t{packetCount()} * kPacketSize, kPacketSize));
  send(frame(offset + pieceOffset(uint64_t{1} << 32), due));  // The right piece, to one who counts in 32 bits.
  send(frame(offset, due).substr(0, 20));
  send(poison);

  vex_vp2p::PeerPacketData strangersPacket;
  strangersPacket.fromPeerId = ~outlet_.peerId;
  strangersPacket.p2pTaskId = p2p_task_id_;
  strangersPacket.offset = offset;
  strangersPacket.payload = {poison.data(), due};
  send(strangersPacket.toWire(outlet_.knobs.scramble));

  vex_vp2p::PeerRangeRsp strangersRefusal;
  strangersRefusal.fromPeerId = ~outlet_.peerId;
  strangersRefusal.p2pTaskId = p2p_task_id_;
  strangersRefusal.result = vex_vp2p::RangeResult::kNoRequireFile;
  send(strangersRefusal.toWire(outlet_.knobs.scramble));
}

}  // namespace testnet
