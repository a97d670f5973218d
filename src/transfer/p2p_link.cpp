#include "transfer/p2p_link.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"

namespace kelt_pcdn::p2plib {
namespace {

using main_access::ConfigKey;
using vex_vp2p::PieceAckInfo;
using vex_vp2p::RangeResult;
using enum eP2PError;

constexpr size_t kMaxAckEntries = 60;  // What one message holds beside a 40-digit resource id.

// Bounds on pushed values that would otherwise flood the peer.
constexpr uint32_t kMinResendMs = 10;
constexpr uint32_t kMaxRemoveRangeCopies = 16;

struct Refusal {
  eP2PError error;
  BwcType composition;
  std::optional<P2pStat> counter;
};

Refusal refusalOf(RangeResult result) {
  switch (result) {
    case RangeResult::kNoEnoughBw: return {P2P_ERR_NO_ENOUGH_BW, BwcType::kPeerNoBw, P2pStat::kRefusedNoBandwidth};
    case RangeResult::kNoRequireFile:
      return {P2P_ERR_NO_REQUIRE_FILE, BwcType::kSubscribeNoFile, P2pStat::kRefusedNoFile};
    case RangeResult::kNoRequireData:
      return {P2P_ERR_NO_REQUIRE_DATA, BwcType::kSubscribeNoFile, P2pStat::kRefusedNoData};
    case RangeResult::kRateLimit: return {P2P_ERR_RATE_LIMIT, BwcType::kRateLimit, P2pStat::kRefusedRateLimit};
    default: return {P2P_ERR_REFUSED, BwcType::kUnknown, std::nullopt};
  }
}

P2pStat failureCounter(eP2PError result) {
  switch (result) {
    case P2P_STOPPED: return P2pStat::kEndStopped;
    case P2P_ERR_DOWN_FAIL: return P2pStat::kEndDownFail;
    case P2P_ERR_RECV_TIMEOUT: return P2pStat::kEndRecvTimeout;
    case P2P_ERR_RANGE_RSP_TIMEOUT: return P2pStat::kEndRspTimeout;
    case P2P_ERR_NO_ENOUGH_BW: return P2pStat::kEndNoBandwidth;
    case P2P_ERR_NO_REQUIRE_FILE: return P2pStat::kEndNoFile;
    case P2P_ERR_NO_REQUIRE_DATA: return P2pStat::kEndNoData;
    case P2P_ERR_RATE_LIMIT: return P2pStat::kEndRateLimit;
    default: return P2pStat::kEndRefused;
  }
}

TaskResult taskResultOf(eP2PError result, bool cancelled, bool overdue) {
  if (result == P2P_OK) return TaskResult::kComplete;
  if (overdue) return TaskResult::kTimeout;
  return result == P2P_STOPPED && cancelled ? TaskResult::kCancel : TaskResult::kError;
}

// Every message to the peer says who asks, and for which transfer.
template <typename Message>
Message messageFor(const P2PReq& req) {
  Message message;
  message.fromPeerId = req.myPeerId;
  message.p2pTaskId = req.p2pTaskId;
  message.taskId = req.taskId;
  message.resId = req.resId;
  message.appId = req.appId;
  return message;
}

template <typename DataMessage>
PktData packetOf(const DataMessage& msg, const P2PReq& req) {
  return {msg.p2pTaskId, msg.offset - req.rangeBegin, msg.isResent(), msg.payload, msg.length()};
}

bool isForLink(const P2PReq& req, uint64_t peerId, uint32_t taskId, uint32_t p2pTaskId) {
  if (p2pTaskId == req.p2pTaskId) return true;
  LOG_ERROR("[node] recv peer packet data msg  %llu taskId %u p2plink id %u not found", peerId, taskId, p2pTaskId);
  return false;
}

std::string describe(std::span<const uint32_t> pieceIds, std::span<const PieceAckInfo> entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    text += formatText(", pieceId %u startPktSeq %u maxPktId %u bitmap %u", pieceIds[i], entries[i].startPktSeq,
                       entries[i].maxPktId, entries[i].bitmap);
  }
  return text;
}

}  // namespace

P2PLink::P2PLink(P2PReqInner req, LinkHost& host)
    : req_(std::move(req)),
      host_(host),
      keys_(req_.isP2P ? kClientLinkKeys : kEdgeLinkKeys),
      bitmap_(req_),
      bw_helper_(req_, host),
      piece_processor_(req_, bitmap_, bw_helper_, host) {}

P2PLink::~P2PLink() { host_.cancelRspTimer(rsp_timer_); }

void P2PLink::movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to) {
  if (req_.peerId != peerId || req_.peerAddr != from) return;
  LOG_INFO("[p2p] p2ptaskid:%u goes on at %s, where peer %llu answered", req_.p2pTaskId, to.Format(), peerId);
  req_.peerAddr = to;
}

// Only a message routed by our transfer id comes here, which nobody who cannot see our traffic can guess: from another
// port of an edge node's IP, it says that the node's NAT may have moved it, and the node should be asked there at once,
// before the transfer times out. An edge node is taken only at its exact address, which moves only once the node has
// answered elsewhere (movePeer); a client peer's NAT may give it another port, so any port of its IP will do.
bool P2PLink::isFromPeer(const common::SockAddr& from, uint32_t now) {
  if (req_.isP2P ? from.getIPAddress() == req_.peerAddr.getIPAddress() : from == req_.peerAddr) return true;
  if (!req_.isP2P && from.getIPAddress() == req_.peerAddr.getIPAddress() &&
      (!elsewhere_noted_ || now - *elsewhere_noted_ >= kElsewhereNoteMs)) {
    elsewhere_noted_ = now;
    host_.notePeerElsewhere(req_, from);
  }
  if (const auto heldBack = stranger_log_.pass(now)) {
    LOG_WARN("[p2p] p2ptaskid:%u message from %s, not from peer %s, discard; %u more since", req_.p2pTaskId,
             from.Format(), req_.peerAddr.Format(), *heldBack);
  }
  return false;
}

// The request and its answer

void P2PLink::Init(uint32_t now) {
  countByFamily(P2pStat::kLinkBytes, P2pStat::kLinkBytesV6, req_.rangeLen);
  countByFamily(P2pStat::kLinks, P2pStat::kLinksV6);
  init_stamp_ = now;
  bitmap_.Init(req_.pieceNum);
  piece_processor_.Init(now);
  start(now);
}

void P2PLink::start(uint32_t now) {
  uint64_t begin = 0;
  uint64_t end = 0;
  if (!bitmap_.GetNoDownloadRange(begin, end, req_.pieceNum, pieces_)) return;
  bitmap_.SetDowning(pieces_);
  LOG_INFO(
      "start, taskid:%u p2ptaskid:%u resid:%s peerid:%llu range:[%llu-%llu] rangeLen %llu pktCnt %u firstPieceId %u "
      "lastPieceId %u pieceNum %u now %u,timeout %u addr:%s:%d, type:%s, cable:0",
      req_.taskId, req_.p2pTaskId, req_.resId, req_.peerId, begin, end, req_.rangeLen, req_.pktCnt, pieces_.front(),
      pieces_.back(), req_.pieceNum, now, req_.timeout, req_.peerAddr.ipString(), req_.peerAddr.getPort(),
      req_.isP2P ? "p2p" : "pcdn");
  SendPeerRangeReq(now);
}

void P2PLink::SendPeerRangeReq(uint32_t now) {
  auto request = messageFor<vex_vp2p::PeerRangeReq>(req_);
  request.ranges = {{req_.rangeBegin, req_.rangeEnd}};
  request.fileName = req_.fileName;
  request.host = req_.host;
  request.edgeFlag = !req_.isP2P && static_cast<int32_t>(config(ConfigKey::kEdgeRequestFlag)) > 0 ? 1 : 0;
  if (request.fitTail() && !std::exchange(cut_noted_, true)) host_.noteRequestCut(req_, request);

  state_ = State::kRequested;
  last_req_stamp_ = now;
  count(P2pStat::kRequests);
  LOG_INFO(
      "send PeerRangeReq to %s peerid:%llu, taskid:%u p2ptaskid:%u resid:%s range:[%llu-%llu] rangeLen:%llu "
      "pktCnt:%u recvLen:%u udp protocol:pure udp",
      req_.isP2P ? "P2P" : "PCDN", req_.peerId, req_.taskId, req_.p2pTaskId, req_.resId, req_.rangeBegin, req_.rangeEnd,
      req_.rangeLen, req_.pktCnt, recv_len_);
  host_.sendToPeer(request, req_);
  rsp_timer_ = host_.startRspTimer(req_.p2pTaskId, std::max(config(keys_.requestResendMs), kMinResendMs));
}

void P2PLink::OnRangeRspTimeout(uint32_t now) {
  rsp_timer_ = common::kNoTask;
  if (state_ != State::kRequested) return;  // Data may have come without the answer.

  count(P2pStat::kRspTimeouts);
  if (now - init_stamp_ < config(keys_.rspTimeoutMs)) {
    LOG_ERROR("[P2PLink] taskid:%u p2ptaskid:%u recv range rsp timeout, retry, peerid:%llu filename:%s", req_.taskId,
              req_.p2pTaskId, req_.peerId, maskUrl(req_.fileName));
    SendPeerRangeReq(now);
    return;
  }
  LOG_ERROR("[P2PLink] taskid:%u p2ptaskid:%u recv range rsp timeout!!!! peerid:%llu filename:%s", req_.taskId,
            req_.p2pTaskId, req_.peerId, maskUrl(req_.fileName));
  InvokeBWCStat();
  finish(P2P_ERR_RANGE_RSP_TIMEOUT);
}

void P2PLink::OnPeerRangeRsp(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from, uint32_t now) {
  if (!isRunning()) return;
  count(P2pStat::kWireBytes, rsp.length());
  count(P2pStat::kRspWireBytes, rsp.length());
  if (!admitAnswer(rsp, from, now)) {
    count(P2pStat::kDiscardedWireBytes, rsp.length());
    return;
  }

  // The peer took another copy of the request, and has said so or sends already. Whatever it says to this copy
  // changes nothing.
  const bool accepting = rsp.result == RangeResult::kAccept;
  if (accepted_ || (state_ == State::kReceiving && !accepting)) {
    LOG_INFO("[p2p] taskid:%u p2ptaskid:%u answer %s after the range was taken, ignored", req_.taskId, req_.p2pTaskId,
             vex_vp2p::rangeResultName(rsp.result));
    if (!accepting) countRefusal(rsp.result);
    return;
  }

  host_.cancelRspTimer(rsp_timer_);
  if (!first_rsp_result_) first_rsp_result_ = rsp.result;
  if (accepting) {
    onAccepted(now);
  } else {
    onRefused(rsp.result);
  }
}

// An answer from the peer, about this transfer's resource. Only such a one counts among the peer's messages.
bool P2PLink::admitAnswer(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from, uint32_t now) {
  if (!isFromPeer(from, now)) return false;
  LOG_INFO("recv PeerRangeRsp peerid:%llu taskid:%u p2ptaskid:%u resid:%s result:%s", rsp.fromPeerId, rsp.taskId,
           rsp.p2pTaskId, rsp.resId, vex_vp2p::rangeResultName(rsp.result));
  if (rsp.fromPeerId != req_.peerId) {
    LOG_WARN("[p2p] taskid:%u p2ptaskid:%u OnPeerRangeRsp rsp.m_srcPeerId %llu != m_peerId %llu,discard.", req_.taskId,
             req_.p2pTaskId, rsp.fromPeerId, req_.peerId);
    return false;
  }
  if (!isOfResource(rsp.resId)) {
    if (const auto heldBack = other_resource_log_.pass(now)) {
      LOG_WARN("[p2p] taskid:%u p2ptaskid:%u OnPeerRangeRsp of resid %s taskid %u, not of %s, discard; %u more since",
               req_.taskId, req_.p2pTaskId, rsp.resId, rsp.taskId, req_.resId, *heldBack);
    }
    return false;
  }
  piece_processor_.countMessage();
  return true;
}

void P2PLink::onAccepted(uint32_t now) {
  accepted_ = true;
  state_ = State::kReceiving;
  last_recv_data_stamp_ = now;
  piece_processor_.setLastPostStamp(now);
  count(P2pStat::kAccepted);
  if (last_req_stamp_ == init_stamp_) count(P2pStat::kAcceptedFirstTry);
}

void P2PLink::onRefused(RangeResult result) {
  countRefusal(result);
  if (result == RangeResult::kNoRequireFile) SendPeerRemoveRangeReq();
  InvokeBWCStat();
  finish(refusalOf(result).error);
}

void P2PLink::countRefusal(RangeResult result) {
  if (const auto counter = refusalOf(result).counter) count(*counter);
}

void P2PLink::SendPeerRemoveRangeReq() {
  if (req_.peerId == 0) return;
  auto removal = messageFor<vex_vp2p::PeerRemoveRange>(req_);
  const uint32_t copies = std::min(config(keys_.removeRangeCopies), kMaxRemoveRangeCopies);
  for (uint32_t i = 0; i < copies; ++i) host_.sendToPeer(removal, req_);
  LOG_INFO("[p2p] send PeerRemoveRange to %llu, taskid:%u p2ptaskid:%u resId %s sendNum %u", req_.peerId, req_.taskId,
           req_.p2pTaskId, req_.resId, copies);
}

// Data

void P2PLink::OnPeerPacketData(const vex_vp2p::PeerPacketData& msg, const common::SockAddr& from, uint32_t now) {
  if (!isRunning()) return;
  bool genuine = isFromPeer(from, now) && isForLink(req_, msg.fromPeerId, msg.taskId, msg.p2pTaskId);
  if (genuine && msg.fromPeerId != req_.peerId) {
    LOG_ERROR("[p2p] OnPeerPacketData rsp.m_srcPeerId %llu != m_peerId %llu,discard.", msg.fromPeerId, req_.peerId);
    genuine = false;
  }
  if (genuine && !isOfResource(msg.resId)) {
    if (const auto heldBack = other_resource_log_.pass(now)) {
      LOG_WARN("[p2p] p2ptaskid:%u OnPeerPacketData of resid %s taskid %u, not of %s, refused; %u more since",
               req_.p2pTaskId, msg.resId, msg.taskId, req_.resId, *heldBack);
    }
    count(P2pStat::kPacketsRefused);
    count(P2pStat::kRefusedBytes, msg.payload.size());
    genuine = false;
  }
  onPacket(packetOf(msg, req_), genuine, now);
}

void P2PLink::OnPeerPacketData(const vex_vp2p::PeerPacketDataV2& msg, const common::SockAddr& from, uint32_t now) {
  if (!isRunning()) return;
  onPacket(packetOf(msg, req_), isFromPeer(from, now) && isForLink(req_, req_.myPeerId, req_.taskId, msg.p2pTaskId),
           now);
}

void P2PLink::onPacket(const PktData& pkt, bool genuine, uint32_t now) {
  count(P2pStat::kWireBytes, pkt.msgLen);
  if (pkt.resent) count(P2pStat::kResentBytes, pkt.data.size());
  if (!genuine || !admit(pkt)) {
    count(P2pStat::kDiscardedWireBytes, pkt.msgLen);
    return;
  }

  count(P2pStat::kValidBytes, pkt.data.size());
  const bool pieceComplete = piece_processor_.PushPktData(pkt, now);
  noteReception(pkt, now);
  if (pieceComplete) onPieceComplete(static_cast<uint32_t>(pkt.pieceId()), now);
}

bool P2PLink::admit(const PktData& pkt) {
  piece_processor_.countMessage();
  if (bitmap_.IsDownloaded(pkt.pieceId())) {
    piece_processor_.countDuplicate(pkt);
    return false;
  }
  LOG_DEBUG(
      "[p2pData] recv OnPeerPacketData fromPeerId %llu taskId %u p2ptaskid %u resId %s pieceId %u pktId %u seq %u "
      "dataLen %zu isResend %u",
      req_.peerId, req_.taskId, req_.p2pTaskId, req_.resId, pkt.pieceId(), pkt.pktId(), pkt.seq(), pkt.data.size(),
      pkt.resent);
  return piece_processor_.CheckDataPara(pkt);
}

void P2PLink::noteReception(const PktData& pkt, uint32_t now) {
  const uint32_t interval = Utils::elapsed(last_recv_data_stamp_, now, 1);
  // The peer sent this after what a drop that the link heard of could have taken: what comes after it is still on its
  // way, and shows as a gap should a later drop take it.
  if (!got_data_ || pkt.seq() > recv_max_pkt_seq_) tail_may_be_lost_ = false;
  if (!std::exchange(got_data_, true)) {
    countFirstPacket(now);
    first_data_stamp_ = now;
    last_send_ack_stamp_ = now;
  }
  state_ = State::kReceiving;
  recv_len_ += static_cast<uint32_t>(pkt.data.size());
  ++packets_noted_;
  last_recv_data_stamp_ = now;
  recv_max_pkt_seq_ = std::max(recv_max_pkt_seq_, static_cast<uint32_t>(pkt.seq()));

  LOG_DEBUG("[p2p] updateMaxRecvPktSeq, p2ptaskid:%u Seq %u recvMaxPktSeq %u", req_.p2pTaskId, pkt.seq(),
            recv_max_pkt_seq_);
  LOG_DEBUG(
      "[p2p] onP2pData, p2ptaskid:%u peerId %llu resId %s pieceId %u pktId %u recvMaxPktSeq %u recvMaxPktPieceId %u "
      "lastRecvData %u lastSendAck %u recvPktInterval %u",
      req_.p2pTaskId, req_.myPeerId, req_.resId, pkt.pieceId(), pkt.pktId(), recv_max_pkt_seq_, maxRecvPieceId(),
      last_recv_data_stamp_, last_send_ack_stamp_, interval);
}

void P2PLink::onPieceComplete(uint32_t pieceId, uint32_t now) {
  piece_processor_.OnPieceComplete(pieceId, now);
  pieces_.erase(std::lower_bound(pieces_.begin(), pieces_.end(), pieceId));
  if (!piece_processor_.IsComplete()) return;
  if (!pieces_.empty()) {
    LOG_ERROR("[p2pData] error! downing pieces is not empty");
    return;
  }
  countCompletion(now);
  finish(P2P_OK);
}

// Acknowledgements

void P2PLink::checkAck(uint32_t now) {
  if (!got_data_ || !isOver(keys_.ackIntervalMs, last_send_ack_stamp_, now)) return;
  last_send_ack_stamp_ = now;  // Even when nothing is to be reported.
  sendAck(now, /*withTail=*/false);
}

bool P2PLink::onSocketDrop(uint32_t now, bool atOnce) {
  if (state_ != State::kReceiving) return false;
  tail_may_be_lost_ = true;
  if (!atOnce) return false;
  losses_expected_since_ = now;
  looked_at_packets_.reset();
  return reportSeenLosses(now);
}

// A gap that a packet of the peer shows after the drop comes of it, and the packets that show it may come later: one
// range waits for another's turn at its peer. Only a packet can show one, and thousands of links may be waiting: a link
// that heard nothing since it last looked costs next to nothing.
bool P2PLink::reportSeenLosses(uint32_t now) {
  if (!losses_expected_since_) return false;
  if (state_ == State::kReceiving && std::exchange(looked_at_packets_, packets_noted_) == packets_noted_) return true;
  if (state_ != State::kReceiving || isOver(keys_.tailAckDelayMs, *losses_expected_since_, now)) {
    losses_expected_since_.reset();  // Past the tail wait, the tail's own report takes over.
    return false;
  }
  if (!got_data_ || !sendAck(now, /*withTail=*/false)) return true;
  last_send_ack_stamp_ = now;
  losses_expected_since_.reset();
  return false;
}

// Nothing comes after a lost end of the range to show the loss, and the peer repeats the end of a piece only after a
// while. Once the socket has dropped, the peer's silence for the tail wait tells that what is still awaited was lost
// with it. A peer that serves many ranges in turn is silent for none of them, however long each waits for its turn.
bool P2PLink::checkLostTail(uint32_t now, uint32_t peerHeardStamp) {
  if (!tail_may_be_lost_) return false;
  if (state_ != State::kReceiving) {
    tail_may_be_lost_ = false;
  } else if (isOver(keys_.tailAckDelayMs, peerHeardStamp, now)) {
    tail_may_be_lost_ = false;
    if (sendAck(now, /*withTail=*/true)) last_send_ack_stamp_ = now;
  }
  return tail_may_be_lost_;
}

bool P2PLink::sendAck(uint32_t now, bool withTail) {
  // Pieces of which nothing came are told only with the tail, and within the limits of one piece's reports.
  if (isTimeAfter(last_recv_data_stamp_, whole_loss_ack_stamp_)) whole_loss_acks_ = 0;
  const bool wholeLosses = withTail && isAckAllowed(whole_loss_acks_, whole_loss_ack_stamp_, now);
  bool toldWholeLoss = false;
  std::vector<uint32_t> pieceIds;
  std::vector<PieceAckInfo> entries;
  for (const uint32_t pieceId : pieces_) {
    const bool heard = got_data_ && pieceId <= maxRecvPieceId();
    if (!heard && !withTail) break;
    const PieceInfo* piece = heard ? piece_processor_.GetPieceAckInfo(pieceId) : nullptr;
    std::optional<PieceAckInfo> entry;
    if (piece != nullptr) {
      entry = buildPieceAck(pieceId, *piece, now, withTail);
    } else if (wholeLosses) {
      entry = wholeLoss(pieceId);
      toldWholeLoss = true;
    }
    if (entry) {
      pieceIds.push_back(pieceId);
      entries.push_back(*entry);
    }
  }
  if (toldWholeLoss) {
    ++whole_loss_acks_;
    whole_loss_ack_stamp_ = now;
  }
  for (size_t at = 0; at < entries.size(); at += kMaxAckEntries) {
    const size_t size = std::min(kMaxAckEntries, entries.size() - at);
    SendPeerAckMsg(std::span(pieceIds).subspan(at, size), std::span(entries).subspan(at, size));
  }
  return !entries.empty();
}

// A packet counts as lost once a later one has arrived. Nothing comes after the end of the range,
// so there a spell of silence has to serve instead.
std::optional<PieceAckInfo> P2PLink::buildPieceAck(uint32_t pieceId, const PieceInfo& piece, uint32_t now,
                                                   bool withTail) {
  if (!isAckAllowed(piece.ackCount, piece.lastAckStamp, now)) return std::nullopt;

  const auto entryUpTo = [&](uint32_t maxPktId, P2pStat overrun) {
    const auto startPktSeq = static_cast<uint16_t>(pieceId * kPacketsPerPiece);
    if (startPktSeq >= req_.pktCnt || recv_max_pkt_seq_ >= req_.pktCnt) count(P2pStat::kAckMisplaced);
    if (startPktSeq + maxPktId >= req_.pktCnt) count(overrun);
    piece_processor_.MarkPieceAcked(pieceId, now);
    return PieceAckInfo{startPktSeq, static_cast<uint8_t>(maxPktId), piece.bitmap};
  };
  if (pieceId < maxRecvPieceId()) return entryUpTo(kLastPktId, P2pStat::kAckOverrunBehind);
  if (piece.hasGap()) return entryUpTo(piece.maxPktId, P2pStat::kAckOverrunGap);
  if (withTail || (pieceId == req_.pieceNum - 1 && isOver(keys_.tailAckDelayMs, last_recv_data_stamp_, now))) {
    return entryUpTo(packetsIn(piece_processor_.GetPieceSize(pieceId)) - 1, P2pStat::kAckOverrunTail);
  }
  return std::nullopt;
}

// A piece of which no packet came: every one of them is missing.
PieceAckInfo P2PLink::wholeLoss(uint32_t pieceId) const {
  const auto startPktSeq = static_cast<uint16_t>(pieceId * kPacketsPerPiece);
  return PieceAckInfo{startPktSeq, static_cast<uint8_t>(packetsIn(piece_processor_.GetPieceSize(pieceId)) - 1), 0};
}

bool P2PLink::isAckAllowed(uint32_t ackCount, uint32_t lastAckStamp, uint32_t now) const {
  uint32_t period = config(keys_.pieceAckPeriodMs);
  Utils::clamp(period, config(keys_.pieceAckMinPeriodMs), config(keys_.pieceAckMaxPeriodMs));
  return ackCount < config(keys_.maxAcksPerPiece) && (lastAckStamp == 0 || now - lastAckStamp >= period);
}

void P2PLink::SendPeerAckMsg(std::span<const uint32_t> pieceIds, std::span<const PieceAckInfo> entries) {
  auto ack = messageFor<vex_vp2p::PeerDataAckMsg>(req_);
  ack.pieces.assign(entries.begin(), entries.end());
  LOG_DEBUG("[p2p] sendPeerAckMsg, peerId %llu taskid:%u p2ptaskid:%u resId %s pieceInfo %s", req_.peerId, req_.taskId,
            req_.p2pTaskId, req_.resId, describe(pieceIds, entries));
  count(P2pStat::kAcks);
  host_.sendToPeer(ack, req_);
}

// Time and the end

void P2PLink::OnTick(uint32_t now) {
  if (!isRunning() || checkTaskFailed(now)) return;
  piece_processor_.CheckPostData(now);
  if (checkDeadline(now) || state_ != State::kReceiving || checkRecvTimeout(now)) return;
  checkAck(now);
}

void P2PLink::OnStatTick(uint32_t now) {
  if (isRunning()) piece_processor_.OnTimeout(++stat_tick_, now);
}

bool P2PLink::checkTaskFailed(uint32_t now) {
  const uint32_t cost = now - init_stamp_;
  if (cost <= req_.timeout && !isOver(keys_.handOverTimeoutMs, piece_processor_.lastPostStamp(), now)) return false;

  const eP2PError error = cost > req_.timeout ? P2P_ERR_DOWN_FAIL : P2P_ERR_RECV_TIMEOUT;
  LOG_ERROR("[task] p2ptaskid:%u down failed, peerid:%llu errCode %u, cost %u", req_.p2pTaskId, req_.peerId, error,
            cost);
  InvokeBWCStat();
  SendPeerRemoveRangeReq();
  finish(error);
  return true;
}

// It holds even while data flows: the rest of a slow range is better asked of another peer.
bool P2PLink::checkDeadline(uint32_t now) {
  if (!isOver(keys_.deadlineMs, init_stamp_, now)) return false;
  InvokeBWCStat();
  LOG_ERROR("[P2PLink] p2ptaskid:%u check p2p download failed, peerid:%llu", req_.p2pTaskId, req_.peerId);
  finish(P2P_ERR_DOWN_FAIL);
  return true;
}

bool P2PLink::checkRecvTimeout(uint32_t now) {
  if (!isOver(keys_.packetTimeoutMs, last_recv_data_stamp_, now)) return false;
  LOG_INFO(
      "[p2p] checkRecvTimeout, continue pkt recv timeout, taskid:%u p2ptaskid:%u lastRecvDataStamp %u now %u "
      "timeout %u peerId %llu",
      req_.taskId, req_.p2pTaskId, last_recv_data_stamp_, now, config(keys_.packetTimeoutMs), req_.peerId);
  SendPeerRemoveRangeReq();
  finish(P2P_ERR_RECV_TIMEOUT);
  return true;
}

void P2PLink::CancelRequest(uint32_t reason) {
  LOG_DEBUG("[CallReqHandler] canceltask taskId %u stopReason %u", req_.p2pTaskId, reason);
  // A link that waited for its turn has asked for nothing.
  if (std::exchange(state_, State::kEnded) != State::kIdle) SendPeerRemoveRangeReq();
  count(P2pStat::kCancelled);
}

void P2PLink::finish(eP2PError result) {
  state_ = State::kEnded;
  doneSignal(req_.p2pTaskId, result);
}

// Statistics

void P2PLink::InvokeBWCStat() {
  const BwcType type = failureType();
  bitmap_.SetFailed(pieces_);
  for (const uint32_t pieceId : pieces_) bw_helper_.SetPieceFailType(pieceId, type);
  LOG_ERROR("[task] p2pDownloader failed, p2ptaskid:%u bwcType %s", req_.p2pTaskId, bwctTypeName(type));
}

BwcType P2PLink::failureType() const {
  if (!first_rsp_result_) return BwcType::kSubscribeTimeout;
  if (*first_rsp_result_ != RangeResult::kAccept) return refusalOf(*first_rsp_result_).composition;
  return got_data_ ? BwcType::kTransTimeout : BwcType::kFirstPktTimeout;
}

void P2PLink::reportLinkStat(eP2PError result, bool cancelled, uint32_t now) {
  const uint32_t posted = piece_processor_.GetPostedSize();
  const uint32_t cost = now - init_stamp_;
  count(P2pStat::kEndedBytes, posted);
  count(P2pStat::kEndedMs, cost);
  if (result == P2P_OK) {
    countByFamily(P2pStat::kSucceeded, P2pStat::kSucceededV6);
    countByFamily(P2pStat::kSucceededBytes, P2pStat::kSucceededBytesV6, posted);
    countByFamily(P2pStat::kSucceededMs, P2pStat::kSucceededMsV6, cost);
  } else {
    countByFamily(P2pStat::kFailed, P2pStat::kFailedV6);
    if (req_.rangeLen == 0) count(P2pStat::kFailedEmpty);
    count(failureCounter(result));
  }
  bw_helper_.Finish(taskResultOf(result, cancelled, cost > req_.timeout), failureType(), bitmap_, piece_processor_);
}

void P2PLink::countByFamily(P2pStat all, P2pStat ipv6, uint64_t value) {
  count(all, value);
  if (!req_.peerAddr.isV4Mapped()) count(ipv6, value);
}

void P2PLink::countFirstPacket(uint32_t now) {
  count(P2pStat::kFirstRequestDelayHistogram, now - init_stamp_);
  count(P2pStat::kLastRequestDelayHistogram, now - last_req_stamp_);
  count(P2pStat::kFirstPacketMs, now - init_stamp_);
  count(P2pStat::kFirstPackets);
}

void P2PLink::countCompletion(uint32_t now) {
  const uint32_t cost = now - init_stamp_;
  LOG_DEBUG(
      "[p2p] range down complete, taskid:%u p2ptaskid:%u peerId %llu resId %s range:[%llu-%llu]  pktCnt %u "
      "pieceNum %u  cost %u",
      req_.taskId, req_.p2pTaskId, req_.peerId, req_.resId, req_.rangeBegin, req_.rangeEnd, req_.pktCnt, req_.pieceNum,
      cost);
  count(P2pStat::kCompleteBytes, recv_len_);
  count(P2pStat::kCompleteMs, cost);

  count(P2pStat::kFromRequestMs, cost);
  count(P2pStat::kFromRequestBytes, recv_len_);
  count(P2pStat::kFromRequestSpeed, Utils::safeDiv(recv_len_, cost, 0));

  const uint32_t fromData = now - first_data_stamp_;
  count(P2pStat::kFromDataMs, fromData);
  count(P2pStat::kFromDataBytes, recv_len_);
  count(P2pStat::kFromDataSpeed, Utils::safeDiv(recv_len_, fromData, 0));
}

}  // namespace kelt_pcdn::p2plib
