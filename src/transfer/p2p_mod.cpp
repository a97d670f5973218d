#include "transfer/p2p_mod.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"
#include "base/url.h"
#include "platform/random.h"

namespace kelt_pcdn::p2plib {
namespace {

constexpr uint32_t kLinkTickMs = 30;
constexpr uint32_t kStatTickMs = 1000;
// Runs that wait for the end of their batch, at most: a batch may take milliseconds, and the first
// run should not wait for all of it.
constexpr size_t kMaxHeldRuns = 16;
constexpr size_t kCutTasksKept = 64;  // Far more than run at once.
// Losses are reported at once at most once in this spell.
constexpr uint32_t kQuietSpellMs = 1000;

}  // namespace

P2PMod::P2PMod(std::shared_ptr<common::UdpProtocol> udpProtocol, std::shared_ptr<common::WorkThread> udpThread,
               const main_access::ServerConfig& config)
    : udp_protocol_(std::move(udpProtocol)), config_(config), work_(std::move(udpThread)) {}

// The endpoint keeps a handler for life, which may be longer than the module's.
template <typename Message>
void P2PMod::listen(void (P2PMod::*handler)(const Message&, const common::SockAddr&)) {
  udp_protocol_->RegisterHandler(
      Message::kCmd,
      [weakSelf = weak_from_this(), handler](const vex_vp2p::EasyPackage& package, const common::SockAddr& from) {
        Message message;
        if (message.decodePackage(package) != vex_vp2p::CodecResult::kOk) {
          LOG_ERROR("[protocol] decode failed, cmdType: %u, len: %u, addr: %s", package.getCmd(), package.length(),
                    from.Format());
        } else if (const auto self = weakSelf.lock()) {
          const AutoLock guard(self->lock_);
          self->in_batch_ = true;
          (*self.*handler)(message, from);
        }
      });
}

void P2PMod::initSdk(const P2PInitInfo& info) {
  const AutoLock guard(lock_);
  running_ = true;
  listen(&P2PMod::onPeerRangeRsp);
  listen(&P2PMod::onPeerPacketData);
  listen(&P2PMod::onPeerPacketDataV2);
  udp_protocol_->addOnBatchEnd([weakSelf = weak_from_this()] {
    if (const auto self = weakSelf.lock()) self->endBatch();
  });
  udp_protocol_->addOnSocketDrops([weakSelf = weak_from_this()](uint32_t drops) {
    if (const auto self = weakSelf.lock()) self->onSocketDrops(drops);
  });
  LOG_INFO("[main] initSdk call, appId %u uuid %s mac %llu", info.appId, info.uuid, info.mac);
  tickEvery(kLinkTickMs, &P2PMod::tickLinks);
  tickEvery(kStatTickMs, &P2PMod::tickStats);
}

void P2PMod::unitSdk() {
  work_.thread()->syncCallUntilRun(
      [this] {
        const AutoLock guard(lock_);
        running_ = false;
        work_.cancelAll();
        LOG_INFO("[main] unitSdk call");
        in_batch_ = false;
        held_.clear();
        waiting_.clear();
        tasks_.clear();
      },
      "the end of the peer transfers");
}

void P2PMod::tickEvery(uint32_t periodMs, void (P2PMod::*tick)(uint32_t now)) {
  work_.postAfter(periodMs, [this, periodMs, tick] {
    const AutoLock guard(lock_);
    endBatch();  // Should a batch have ended without telling.
    const uint32_t now = nowMs();
    (this->*tick)(now);
    admitWaiting(now);  // The bound grows with time.
    tickEvery(periodMs, tick);
  });
}

void P2PMod::tickLinks(uint32_t now) {
  for (auto& entry : tasks_) entry.second.link.OnTick(now);
  if (tails_to_check_) tails_to_check_ = checkLostTails(now);
}

void P2PMod::tickStats(uint32_t now) {
  for (auto& entry : tasks_) entry.second.link.OnStatTick(now);
}

// Whether a link may still report its tail.
bool P2PMod::checkLostTails(uint32_t now) {
  std::map<common::SockAddr, uint32_t> heard;
  for (const auto& [id, task] : tasks_) {
    const std::optional<uint32_t> stamp = task.link.lastHeardStamp();
    if (!stamp) continue;
    const auto [at, first] = heard.try_emplace(task.link.req().peerAddr, *stamp);
    if (!first && isTimeAfter(*stamp, at->second)) at->second = *stamp;
  }
  bool pending = false;
  for (auto& [id, task] : tasks_) {
    const auto found = heard.find(task.link.req().peerAddr);
    if (found != heard.end()) pending |= task.link.checkLostTail(now, found->second);
  }
  return pending;
}

// Starting and stopping

uint32_t P2PMod::startTask(P2PReq req, IP2PCallback* callback) {
  if (!checkTaskParamValid(req)) {
    errno = EINVAL;
    return kInvalidP2pTaskId;
  }
  const AutoLock guard(lock_);
  if (!running_) return kInvalidP2pTaskId;

  const uint32_t id = nextTaskId();
  P2PReqInner accepted(std::move(req), id);
  SetStatsMgrByAppid(accepted.appId);
  countTaskStart(accepted);
  tasks_.try_emplace(id, std::move(accepted), static_cast<LinkHost&>(*this), callback);
  work_.post([this, id] { startLink(id); });
  return id;
}

bool P2PMod::checkTaskParamValid(const P2PReq& req) {
  if (req.fileName.empty()) {
    LOG_ERROR("[call] request, url is NULL");
    return false;
  }
  if (req.rangeBegin > req.rangeEnd || req.rangeEnd == P2PReq::kOpenEnd ||
      req.rangeEnd - req.rangeBegin >= kMaxRangeLen) {
    LOG_ERROR("[call] reqeust, range error, filename %s, range:[%llu-%llu]", maskUrl(req.fileName), req.rangeBegin,
              req.rangeEnd);
    return false;
  }
  return true;
}

// A peer only echoes the id back, in every answer and data packet; one who cannot see our traffic must not be able to
// guess it, or it could speak for the peer in a transfer of ours.
uint32_t P2PMod::nextTaskId() {
  while (true) {
    const uint32_t id = platform::unguessable32();
    if (id != kInvalidP2pTaskId && !tasks_.contains(id)) return id;
  }
}

P2PMod::P2PTaskEntry* P2PMod::findTask(uint32_t p2pTaskId) {
  const auto found = tasks_.find(p2pTaskId);
  return found != tasks_.end() ? &found->second : nullptr;
}

// A batch takes at most a few milliseconds, and stamps count in milliseconds.
uint32_t P2PMod::batchNow() {
  if (!batch_now_) batch_now_ = nowMs();
  return *batch_now_;
}

// Rows are erased only by posted work, never during a batch, but an entry may have stopped its
// transfer meanwhile.
void P2PMod::endBatch() {
  const AutoLock guard(lock_);
  // The drops may have been told by messages of other modules alone.
  if (!in_batch_ && !losses_to_report_) return;
  in_batch_ = false;
  const uint32_t now = batchNow();
  batch_now_.reset();
  handOverHeld();
  reportLosses(now);
  admitWaiting(now);
}

void P2PMod::handOverHeld() {
  for (size_t i = 0; i < held_.size(); ++i) {
    const HandOver& run = held_[i];
    handOver(run.p2pTaskId, run.offset, run.data, run.msgCount);
  }
  held_.clear();
}

void P2PMod::startLink(uint32_t p2pTaskId) {
  const AutoLock guard(lock_);
  P2PTaskEntry* task = findTask(p2pTaskId);
  if (task == nullptr) return;
  task->link.doneSignal.connect(this, &P2PMod::onPeerDone);
  task->link.pieceProcessor().dataSignal.connect(this, &P2PMod::onPeerData);
  waiting_.push_back(p2pTaskId);
  admitWaiting(nowMs());
}

void P2PMod::onSocketDrops(uint32_t drops) {
  const AutoLock guard(lock_);
  const uint32_t now = nowMs();
  dropped_since_log_ += drops;
  if (const auto heldBack = drops_log_.pass(now)) {
    LOG_INFO("[p2p] the socket dropped %u messages in %u reports, links now wait while %llu bytes are awaited",
             std::exchange(dropped_since_log_, 0), *heldBack + 1, awaitedBytes());
  }
  in_flight_.setHolds(udp_protocol_->receiveBufferDataBytes());
  in_flight_.onDrops(now);
  losses_to_report_ = true;
}

// A drop after a quiet spell comes of a burst that nothing could hold back, and its losses are worth reporting at once.
// Under an overload nearly every batch tells of a drop: the links then report at once once a spell, and in between at
// their usual pace, since reports then only bring resends that add to it.
void P2PMod::reportLosses(uint32_t now) {
  if (std::exchange(losses_to_report_, false)) {
    const bool atOnce = !losses_reported_ || common::timeReached(now, *losses_reported_ + kQuietSpellMs);
    if (atOnce) {
      losses_reported_ = now;
      expecting_losses_.clear();
    }
    for (auto& [id, task] : tasks_) {
      if (task.link.onSocketDrop(now, atOnce)) expecting_losses_.push_back(id);
    }
    tails_to_check_ = true;
    if (atOnce) return;  // Each link has just looked.
  }
  std::erase_if(expecting_losses_, [&](uint32_t id) {
    P2PTaskEntry* task = findTask(id);
    return task == nullptr || !task->link.reportSeenLosses(now);
  });
}

uint64_t P2PMod::awaitedBytes() const {
  uint64_t bytes = 0;
  for (const auto& [id, task] : tasks_) bytes += task.link.awaitedBytes();
  return bytes;
}

// The links that the bound allows, in the order of their start. A stopped one has left the table.
void P2PMod::admitWaiting(uint32_t now) {
  if (waiting_.empty()) return;
  std::optional<uint64_t> awaited;
  if (in_flight_.limit(now)) awaited = awaitedBytes();
  while (!waiting_.empty()) {
    P2PTaskEntry* task = findTask(waiting_.front());
    if (task != nullptr && awaited) {
      if (!in_flight_.admits(*awaited, task->link.req().rangeLen, now)) return;
      *awaited += task->link.req().rangeLen;
    }
    waiting_.pop_front();
    if (task != nullptr) task->link.Init(now);
  }
}

void P2PMod::stopTask(uint32_t p2pTaskId, uint32_t reason) {
  LOG_INFO("[call] stopTask p2ptaskid %u reason %u", p2pTaskId, reason);
  const AutoLock guard(lock_);
  P2PTaskEntry* task = findTask(p2pTaskId);
  if (task == nullptr) return;
  task->callback = nullptr;
  work_.post([this, p2pTaskId, reason] { cancelTask(p2pTaskId, reason); });
}

void P2PMod::movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to) {
  const AutoLock guard(lock_);
  for (auto& entry : tasks_) entry.second.link.movePeer(peerId, from, to);
}

void P2PMod::cancelTask(uint32_t p2pTaskId, uint32_t reason) {
  const AutoLock guard(lock_);
  P2PTaskEntry* task = findTask(p2pTaskId);
  if (task == nullptr) return;
  task->link.CancelRequest(reason);
  task->link.reportLinkStat(eP2PError::P2P_STOPPED, reason == 0, nowMs());
  tasks_.erase(p2pTaskId);
  admitWaiting(nowMs());
}

// From the peers

void P2PMod::onPeerRangeRsp(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from) {
  if (P2PTaskEntry* task = findTask(rsp.p2pTaskId)) {
    task->link.OnPeerRangeRsp(rsp, from, batchNow());
  } else {
    stats().add(P2pStat::kDiscardedWireBytes, rsp.length(), /*isP2P=*/false);
    if (const auto heldBack = stray_answer_log_.pass(batchNow())) {
      LOG_WARN("[p2p] onPeerRangeRsp, not found p2p link, taskid:%u p2ptaskid:%u; %u more since", rsp.taskId,
               rsp.p2pTaskId, *heldBack);
    }
  }
}

// A packet without a transfer has only its form to tell the kind of its sender.
void P2PMod::onPeerPacketData(const vex_vp2p::PeerPacketData& msg, const common::SockAddr& from) {
  routePacket(msg, from, /*strayIsP2P=*/true);
}

void P2PMod::onPeerPacketDataV2(const vex_vp2p::PeerPacketDataV2& msg, const common::SockAddr& from) {
  routePacket(msg, from, /*strayIsP2P=*/false);
}

template <typename Message>
void P2PMod::routePacket(const Message& msg, const common::SockAddr& from, bool strayIsP2P) {
  if (P2PTaskEntry* task = findTask(msg.p2pTaskId)) {
    task->link.OnPeerPacketData(msg, from, batchNow());
  } else {
    stats().add(P2pStat::kNoTaskBytes, msg.payload.size(), strayIsP2P);
    if (const auto heldBack = stray_packet_log_.pass(batchNow())) {
      LOG_WARN("[p2p] onPeerPacketData, not found p2p link, p2ptaskid:%u; %u more since", msg.p2pTaskId, *heldBack);
    }
  }
}

// From the links, with the lock held

void P2PMod::onPeerData(uint32_t p2pTaskId, uint64_t offset, const std::shared_ptr<common::MemBuffer>& data,
                        uint64_t msgCount) {
  if (!in_batch_) return handOver(p2pTaskId, offset, data, msgCount);
  held_.push_back({p2pTaskId, offset, data, msgCount});
  if (held_.size() >= kMaxHeldRuns) handOverHeld();
}

void P2PMod::handOver(uint32_t p2pTaskId, uint64_t offset, const std::shared_ptr<common::MemBuffer>& data,
                      uint64_t msgCount) {
  const P2PTaskEntry* task = findTask(p2pTaskId);
  if (task == nullptr) {
    LOG_ERROR("P2PMod onPeerData not find task, id:%u", p2pTaskId);
  } else if (task->callback != nullptr) {
    task->callback->onPeerData(p2pTaskId, offset, data, msgCount);
  }
}

// The link is still on the stack, so its end has to wait a turn.
void P2PMod::onPeerDone(uint32_t p2pTaskId, eP2PError result) {
  work_.post([this, p2pTaskId, result] { endTask(p2pTaskId, result); });
}

void P2PMod::endTask(uint32_t p2pTaskId, eP2PError result) {
  const AutoLock guard(lock_);
  P2PTaskEntry* task = findTask(p2pTaskId);
  if (task == nullptr) {
    LOG_ERROR("P2PMod onPeerDone not find task, p2ptaskid:%u", p2pTaskId);
    return;
  }
  const P2pTaskStat stat;
  if (task->callback != nullptr) task->callback->onPeerDone(p2pTaskId, result, &stat);
  task->link.reportLinkStat(result, /*cancelled=*/false, nowMs());
  tasks_.erase(p2pTaskId);
  admitWaiting(nowMs());
}

void P2PMod::sendToPeer(vex_vp2p::BaseMsg& message, const P2PReq& req) {
  udp_protocol_->Send(message, req.scramble, req.peerAddr);
}

// A task asks for its resource range after range, and each request would be cut the same way.
void P2PMod::noteRequestCut(const P2PReq& req, const vex_vp2p::PeerRangeReq& sent) {
  if (std::find(cut_tasks_.begin(), cut_tasks_.end(), req.taskId) != cut_tasks_.end()) return;
  if (cut_tasks_.size() == kCutTasksKept) cut_tasks_.pop_front();
  cut_tasks_.push_back(req.taskId);
  LOG_WARN("[p2p] taskid:%u range request too long: file name cut from %zu to %zu bytes, host from %zu to %zu, file %s",
           req.taskId, req.fileName.size(), sent.fileName.size(), req.host.size(), sent.host.size(),
           maskUrl(req.fileName));
}

void P2PMod::notePeerElsewhere(const P2PReq& req, const common::SockAddr& at) {
  const P2PTaskEntry* task = findTask(req.p2pTaskId);
  if (task != nullptr && task->callback != nullptr) task->callback->onPeerElsewhere(req.p2pTaskId, req.peerId, at);
}

common::TaskId P2PMod::startRspTimer(uint32_t p2pTaskId, uint32_t delayMs) {
  return work_.postAfter(delayMs, [this, p2pTaskId] {
    const AutoLock guard(lock_);
    if (P2PTaskEntry* task = findTask(p2pTaskId)) task->link.OnRangeRspTimeout(nowMs());
  });
}

void P2PMod::cancelRspTimer(common::TaskId& timer) {
  if (timer != common::kNoTask) work_.cancel(timer);
}

// Statistics

P2pStatsMgr& P2PMod::stats() {
  if (current_stats_ == nullptr) current_stats_ = &GetStatsMgrByBillId(0);
  return *current_stats_;
}

P2pStatsMgr& P2PMod::GetStatsMgrByBillId(uint64_t billId) {
  if (billId == 0) LOG_ERROR("[inner] Add StatsMgr By billid [%llu] Error", billId);
  return stats_mgrs_[billId];
}

void P2PMod::SetStatsMgrByAppid(uint64_t appId) {
  if (appId == 0) {
    LOG_ERROR("[inner] Add StatsMgr By Appid [%llu] error", appId);
  } else if (!stats_mgrs_.contains(appId)) {
    current_stats_ = &GetStatsMgrByBillId(appId);
  }
}

void P2PMod::countTaskStart(const P2PReqInner& req) {
  stats().add(P2pStat::kTaskBytes, req.rangeLen, req.isP2P);
  stats().add(P2pStat::kTasksStarted, 1, req.isP2P);
  if (!req.peerAddr.isV4Mapped()) stats().add(P2pStat::kTasksStartedV6, 1, req.isP2P);
}

void P2PMod::LoadStat(std::map<uint32_t, uint32_t>& report, uint64_t billId) {
  const AutoLock guard(lock_);
  const auto found = stats_mgrs_.find(billId);
  if (found != stats_mgrs_.end()) {
    found->second.LoadStat(report);
  } else {
    LOG_ERROR("[inner] Find StatsMgr By billid [%llu] Error", billId);
  }
}

void P2PMod::AddStat(const BwComposition& composition, bool isP2P) {
  const AutoLock guard(lock_);
  stats().addTaskStat(composition, isP2P);
}

}  // namespace kelt_pcdn::p2plib
