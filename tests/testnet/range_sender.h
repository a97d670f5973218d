#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "protocol/messages/transfer_messages.h"
#include "testnet/content.h"
#include "testnet/edge_wire.h"

namespace testnet {

// The sending side of one transfer: which packets to send, and their bytes. The edge node says when.
//
// The receiver never tells of a completed piece, so silence does not mean delivery; and it cannot report a piece
// of which it has nothing, or the lost end of one that nothing follows.
class RangeSender {
 public:
  // What the senders of one node share. The two messages are kept for their buffers.
  struct Outlet {
    uint64_t peerId;
    EdgeWire& wire;
    const EdgeKnobs& knobs;
    vex_vp2p::PeerPacketData fullPacket = {};
    vex_vp2p::PeerPacketDataV2 compactPacket = {};
  };

  // The request holds one range.
  RangeSender(const vex_vp2p::PeerRangeReq& request, const common::SockAddr& to, const Content& content,
              Outlet& outlet);

  // First sendings, in order. sendNext answers the payload's length.
  bool hasUnsent() const { return !stopped_ && next_seq_ < packetCount(); }
  uint32_t sendNext();

  // These answer the number of packets that they resent.
  uint32_t resendMissing(const vex_vp2p::PeerDataAckMsg& ack);
  uint32_t repeat();

  void stop() { stopped_ = true; }
  bool isStopped() const { return stopped_; }

 private:
  struct Report {
    uint32_t missing = 0;  // Bit n: packet n.
    bool coversEnd = false;
    uint32_t count = 0;  // Of the piece, so far.
  };

  uint32_t packetCount() const;
  uint32_t lastSeqOf(uint32_t pieceId) const;
  uint32_t sendPacket(uint32_t seq, bool resent);
  uint32_t resend(uint32_t pieceId, uint32_t packets);
  std::string_view frameOf(uint64_t offset, std::string_view payload, bool resent);
  void sendHostileFrames(uint32_t seq);

  Outlet& outlet_;
  const common::SockAddr to_;
  const Content content_;
  const uint32_t p2p_task_id_;
  const uint32_t task_id_;
  const std::string res_id_;
  const uint64_t begin_;
  const uint64_t length_;
  const bool compact_;

  uint32_t next_seq_ = 0;
  uint32_t rounds_ = 0;
  bool stopped_ = false;
  std::map<uint32_t, Report> reports_;  // The latest of each piece.
};

}  // namespace testnet
