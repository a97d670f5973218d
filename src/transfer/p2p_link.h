#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/log_limit.h"
#include "base/signals.h"
#include "engine/state/config_bounds.h"
#include "protocol/messages/transfer_messages.h"
#include "transfer/bitmap.h"
#include "transfer/bw_composition_helper.h"
#include "transfer/link_host.h"
#include "transfer/link_keys.h"
#include "transfer/p2p_error.h"
#include "transfer/piece_processor.h"

namespace kelt_pcdn::p2plib {

// One transfer: asks one peer for one range, receives its packets, reports the missing ones and
// decides how it ends. Runs on "pcdn_udp" under the module's lock.
//
// The peer sends the whole range unasked, and an acknowledgement is really a loss report: neither
// a completed piece nor the success of the transfer is ever acknowledged.
class P2PLink {
 public:
  P2PLink(P2PReqInner req, LinkHost& host);
  ~P2PLink();

  // Sends the first request. Before this, and after the end, the link ignores messages and ticks.
  void Init(uint32_t now);

  void OnPeerRangeRsp(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from, uint32_t now);
  void OnPeerPacketData(const vex_vp2p::PeerPacketData& msg, const common::SockAddr& from, uint32_t now);
  void OnPeerPacketData(const vex_vp2p::PeerPacketDataV2& msg, const common::SockAddr& from, uint32_t now);

  void OnRangeRspTimeout(uint32_t now);
  void OnTick(uint32_t now);
  void OnStatTick(uint32_t now);

  // Tells the peer that the range is no longer wanted, and ends the link without a signal.
  void CancelRequest(uint32_t reason);
  // Counts how the link ended; once, when it has.
  void reportLinkStat(eP2PError result, bool cancelled, uint32_t now);

  // The socket has dropped datagrams: what the link lacks before the last packet that came is lost, not late, and with
  // `atOnce` is reported as soon as a packet shows it, rather than at the next acknowledgement; what it awaits after
  // the last packet is reported lost once its peer has been silent for the tail wait. Each piece's own limits hold.
  // Both answer whether the link is to be asked again at the end of the next batch.
  bool onSocketDrop(uint32_t now, bool atOnce);
  bool reportSeenLosses(uint32_t now);
  // On the tick after OnTick, with the latest stamp of the peer's data across its links. Whether the link may still
  // report its tail.
  bool checkLostTail(uint32_t now, uint32_t peerHeardStamp);
  // While receiving: of the latest packet, or of the acceptance.
  std::optional<uint32_t> lastHeardStamp() const {
    return state_ == State::kReceiving ? std::optional(last_recv_data_stamp_) : std::nullopt;
  }

  // Only a move that the peer has proved, by answering at `to`.
  void movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to);

  const P2PReqInner& req() const { return req_; }
  // What the peer has been asked for and has not yet sent, counted in whole pieces; 0 before the request and after
  // the end.
  uint64_t awaitedBytes() const {
    return isRunning() ? std::min(uint64_t{pieces_.size()} * kPieceSize, req_.rangeLen) : 0;
  }
  PieceProcessor& pieceProcessor() { return piece_processor_; }

  // p2p task id and result. Emitted at most once; the slot must not destroy the link.
  signals::Signal<uint32_t, eP2PError> doneSignal;

 private:
  enum class State { kIdle, kRequested, kReceiving, kEnded };

  bool isRunning() const { return state_ == State::kRequested || state_ == State::kReceiving; }
  // Within bounds: no pushed time-out may end a transfer before its peer could answer, nor hold it for ever.
  uint32_t config(main_access::ConfigKey key) const { return main_access::workableConfig(host_.config(), key); }
  // Whether more milliseconds than `limit` holds lie between `stamp` and `now`.
  bool isOver(main_access::ConfigKey limit, uint32_t stamp, uint32_t now) const { return now - stamp > config(limit); }
  bool isFromPeer(const common::SockAddr& from, uint32_t now);
  bool isOfResource(std::string_view resId) const { return resId.empty() || resId == req_.resId; }
  uint32_t maxRecvPieceId() const { return recv_max_pkt_seq_ / kPacketsPerPiece; }

  // The request and its answer.
  void start(uint32_t now);
  void SendPeerRangeReq(uint32_t now);
  bool admitAnswer(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from, uint32_t now);
  void onAccepted(uint32_t now);
  void onRefused(vex_vp2p::RangeResult result);
  void countRefusal(vex_vp2p::RangeResult result);
  void SendPeerRemoveRangeReq();

  // Data.
  void onPacket(const PktData& pkt, bool genuine, uint32_t now);
  bool admit(const PktData& pkt);
  void noteReception(const PktData& pkt, uint32_t now);
  void onPieceComplete(uint32_t pieceId, uint32_t now);

  // Acknowledgements.
  void checkAck(uint32_t now);
  // Whether there was anything to report.
  bool sendAck(uint32_t now, bool withTail);
  std::optional<vex_vp2p::PieceAckInfo> buildPieceAck(uint32_t pieceId, const PieceInfo& piece, uint32_t now,
                                                      bool withTail);
  vex_vp2p::PieceAckInfo wholeLoss(uint32_t pieceId) const;
  bool isAckAllowed(uint32_t ackCount, uint32_t lastAckStamp, uint32_t now) const;
  void SendPeerAckMsg(std::span<const uint32_t> pieceIds, std::span<const vex_vp2p::PieceAckInfo> entries);

  // The end. Each check answers whether it ended the link.
  bool checkTaskFailed(uint32_t now);
  bool checkDeadline(uint32_t now);
  bool checkRecvTimeout(uint32_t now);
  void InvokeBWCStat();
  BwcType failureType() const;
  void finish(eP2PError result);

  // Counters.
  void count(P2pStat field, uint64_t value = 1) { host_.stats().add(field, value, req_.isP2P); }
  void countByFamily(P2pStat all, P2pStat ipv6, uint64_t value = 1);
  void countFirstPacket(uint32_t now);
  void countCompletion(uint32_t now);

  P2PReqInner req_;
  LinkHost& host_;
  const LinkKeys& keys_;
  Bitmap bitmap_;
  BwCompositionHelper bw_helper_;
  PieceProcessor piece_processor_;

  State state_ = State::kIdle;
  std::vector<uint32_t> pieces_;  // Requested and not yet complete, ascending.
  std::optional<vex_vp2p::RangeResult> first_rsp_result_;
  common::TaskId rsp_timer_ = common::kNoTask;
  bool accepted_ = false;  // By an answer, not only by data.
  bool cut_noted_ = false;

  bool got_data_ = false;
  uint32_t recv_max_pkt_seq_ = 0;
  uint32_t recv_len_ = 0;  // With the duplicates in unfinished pieces.
  uint32_t stat_tick_ = 0;

  uint32_t init_stamp_ = 0;  // Also that of the first request.
  uint32_t last_req_stamp_ = 0;
  uint32_t first_data_stamp_ = 0;
  uint32_t last_recv_data_stamp_ = 0;  // Or that of the acceptance.
  uint32_t last_send_ack_stamp_ = 0;   // Or that of the first packet.
  bool tail_may_be_lost_ = false;      // The socket dropped while the link received.
  // The pieces of which nothing came have no record in the piece processor: their reports share one, counted afresh
  // once data has come since.
  uint32_t whole_loss_acks_ = 0;
  uint32_t whole_loss_ack_stamp_ = 0;
  std::optional<uint32_t> losses_expected_since_;
  uint32_t packets_noted_ = 0;
  std::optional<uint32_t> looked_at_packets_;  // Since the drop, the count of packets when the link last looked.

  // When the peer was last said to speak from another port; at most every kElsewhereNoteMs.
  static constexpr uint32_t kElsewhereNoteMs = 100;
  std::optional<uint32_t> elsewhere_noted_;

  // Anyone can send what is dropped for these reasons.
  LogLimit stranger_log_;
  LogLimit other_resource_log_;
};

}  // namespace kelt_pcdn::p2plib
