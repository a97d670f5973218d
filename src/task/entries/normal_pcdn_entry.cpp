#include "task/entries/normal_pcdn_entry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/events.h"
#include "base/log.h"
#include "base/time_stamp.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "task/base_task.h"
#include "task/cache/cache_mgr.h"
#include "task/task_mgr.h"
#include "transfer/p2p_client.h"

namespace kelt_pcdn::main_access {
namespace {

using p2plib::eP2PError;
using p2plib::P2PClient;

constexpr uint32_t kPeerPollMs = 30;
constexpr uint32_t kDefaultMinSpeedKiB = 32;
constexpr uint32_t kMaxHandBackBytes = 524288000;

enum class PeerAction {
  kKeep,
  kSuspend,  // not chosen again until one of its pings offers sub-streams
  kDrop,     // no longer a source of this resource
};

// What the end of a transfer means for its peer and for its range.
struct Verdict {
  std::optional<PeerCounter> counter;
  PeerAction peer;
  bool retry;
};

Verdict judge(eP2PError result) {
  switch (result) {
    case eP2PError::P2P_OK: return {PeerCounter::kSuccCnt, PeerAction::kKeep, false};
    case eP2PError::P2P_ERR_DOWN_FAIL: return {std::nullopt, PeerAction::kKeep, true};
    case eP2PError::P2P_ERR_RECV_TIMEOUT: return {PeerCounter::kRecvTimeoCnt, PeerAction::kKeep, true};
    case eP2PError::P2P_ERR_RANGE_RSP_TIMEOUT: return {PeerCounter::kRanTimeoCnt, PeerAction::kSuspend, true};
    case eP2PError::P2P_ERR_NO_ENOUGH_BW: return {PeerCounter::kRanNoBWCnt, PeerAction::kSuspend, true};
    case eP2PError::P2P_ERR_RATE_LIMIT: return {PeerCounter::kRateLimitCnt, PeerAction::kSuspend, true};
    case eP2PError::P2P_ERR_NO_REQUIRE_FILE: return {PeerCounter::kNoFileCnt, PeerAction::kDrop, true};
    case eP2PError::P2P_ERR_NO_REQUIRE_DATA: return {PeerCounter::kNoDataCnt, PeerAction::kDrop, true};
    default: return {std::nullopt, PeerAction::kDrop, false};
  }
}

const char* LinkTypeName(const PeerNodeInfo& node) {
  constexpr uint64_t kPureUdp = 64;
  constexpr uint64_t kCable = 512;
  switch (node.protocolType) {
    case kPureUdp: return "pure udp";
    case kCable: return "cable";
    default: return "unknow";
  }
}

}  // namespace

NormalPCDNEntry::NormalPCDNEntry(BaseTask& task, DownloaderCallback* callback)
    : BaseEntry(task),
      callback_(callback),
      channels_(task.context().channels),
      channel_(channels_.GetResChannel(resId())),
      work_(task.context().workThread) {
  LOG_INFO("create normal pcdn entry\n");
}

// The task stops its entry first. Should it ever not, no transfer may be left to call a dead object.
NormalPCDNEntry::~NormalPCDNEntry() {
  for (const auto& [p2pTaskId, request] : downloading_) {
    P2PClient::Instance()->stopTask(p2pTaskId);
  }
}

bool NormalPCDNEntry::StartDownload() {
  const bool chainBusy = next_ && next_->StartDownload();
  allow_download_ = !next_ || next_->allowsChainDownload();
  if (!allow_download_) {
    return chainBusy;
  }
  if (isSwitchedOff()) {
    LOG_WARN("disable pcdn");
    StopAllTasks();
    return chainBusy;
  }
  if (task_.IsPcdnDisallowedAtStart() && !task_.IsPcdnDownloadAllowed()) {
    LOG_WARN("not allow_download_");
    return chainBusy;
  }
  if (!checkResChannelStatus()) {
    LOG_WARN("res channel not ready, taskid:%u, resid:%s", task_id_, resId());
    // With no sub-cache to hand back, the task would hear nothing and live on as long as any other task gets data.
    if (advanceSubCache()) {
      handBackSubCache();
    }
    return chainBusy;
  }
  if (advanceSubCache()) {
    requestNextRanges();
  }
  return true;
}

// Whether there are peers, or may yet be.
bool NormalPCDNEntry::checkResChannelStatus() const {
  if (isSwitchedOff()) {
    return false;
  }
  if (!channel_) {
    LOG_ERROR("BUG! not get res channel, taskid:%u, resid:%s", task_id_, resId());
    return false;
  }
  if (channel_->IsPunchedPeerEmpty() && (channel_->IsDisableQueryPeer() || channel_->IsQueryRefused())) {
    LOG_WARN("disable query peer, taskid:%u, res_id:%s ", task_id_, resId());
    return false;
  }
  return true;
}

// Moves on to a new sub-cache once the current one is complete. False when there is none to work on.
bool NormalPCDNEntry::advanceSubCache() {
  const uint32_t id = GetOrCreateSubCache(workableConfig(config_, ConfigKey::kPeerSubCacheBytes));
  const uint32_t previous = std::exchange(sub_cache_id_, id);
  if (id == kNoSubCache) {
    LOG_ERROR("[NormalPCDNEntry] can not gen subcache, taskid:%u", task_id_);
    return false;
  }
  if (id != previous) {
    const CacheRange range = cache_.GetSubCacheRange(task_id_, id);
    LOG_INFO("taskid:%u old cacheid:%u, new:%u range:%llu-%llu", task_id_, previous, id, range.first, range.last);
    task_.addCounter(TaskStat::kPeerSubCacheBytes, range.length());
    task_.pcdnStats().add(PeerCounter::kCacheSizeB, range.length());
  }
  return true;
}

// All tasks share one link budget, but a task with no transfer at all is not left to starve.
uint32_t NormalPCDNEntry::availableLinks() const {
  const uint32_t budget = channels_.GetDownloadController(PeerNodeType::kPcdn)->GetTheoryP2pLinkNum();
  const uint32_t inUse = task_.taskMgr().GetRealP2pLinkNum(false);
  if (inUse >= budget && !downloading_.empty()) {
    return 0;
  }
  const uint32_t available = inUse < budget ? budget - inUse : workableConfig(config_, ConfigKey::kIdleTaskLinks);
  LOG_DEBUG("[NormalPCDNEntry] task id:%u downlink overload all downlink: %u, curr task:%u max:%u available:%u",
            task_id_, inUse, prepared_.size() + downloading_.size(), budget, available);
  return available;
}

void NormalPCDNEntry::requestNextRanges() {
  const uint32_t available = availableLinks();
  const uint32_t maxLen = workableConfig(config_, ConfigKey::kPeerRangeBytes);
  const uint32_t timeout = GetRangeTimeout(maxLen);
  for (size_t i = prepared_.size(); i < available; ++i) {
    const CacheRange range = nextRange(maxLen);
    if (!range.isSet()) {
      return;
    }
    task_.addCounter(TaskStat::kPeerRangeRequestBytes, range.length());
    requestRange(range, timeout, PeerNodeType::kPcdn, ResChannel::kNoPeer);
    LOG_INFO("taskid:%u start range download success, range:%llu end %llu timeout %u", task_id_, range.first,
             range.last, timeout);
  }
}

// The cache allocates each byte once, so a range that was stopped has to be picked up here.
CacheRange NormalPCDNEntry::nextRange(uint32_t maxLen) {
  const CacheRange fresh = GetNextDownRange(sub_cache_id_, maxLen);
  return fresh.isSet() ? fresh : cache_.GetAbandonedRange(task_id_, sub_cache_id_, maxLen);
}

void NormalPCDNEntry::requestRange(CacheRange range, uint32_t timeout, PeerNodeType kind, uint64_t preferredPeerId) {
  DownRange request;
  request.start = range.first;
  request.end = range.last;
  request.timeout = timeout;
  request.preferredPeerId = preferredPeerId;
  request.nodeType = kind;
  StartRangeDownload(request);
  cache_.MarkRequesting(task_id_, range, sub_cache_id_);
}

uint32_t NormalPCDNEntry::GetRangeTimeout(uint32_t length) const {
  const uint32_t configured = config_.GetConfig(ConfigKey::kPeerRangeMinSpeedKiB);
  const uint32_t speedKiB = configured != 0 ? configured : kDefaultMinSpeedKiB;
  return length / 1024 / speedKiB * 1000 + workableConfig(config_, ConfigKey::kPeerRangeTimeoutBaseMs);
}

int NormalPCDNEntry::StartRangeDownload(const DownRange& range) {
  const uint32_t now = nowMs();
  P2PTask request{{range.start, range.end}, range.nodeType, range.preferredPeerId, now};
  countersOf(request).add(PeerCounter::kPrepTskCnt);
  LOG_INFO("%s create range download, taskid:%u, range:%llu-%llu", request.kindName(), task_id_, range.start,
           range.end);
  if (!CheckDownload(request, now)) {
    prepared_.push_back(request);
    scheduleTimeout();
  }
  return 0;
}

// Starts the transfer if a peer is to be had now.
bool NormalPCDNEntry::CheckDownload(P2PTask& request, uint32_t now) {
  ResChannel* channel = channelOf(request.kind);
  if (channel == nullptr) {
    return false;
  }
  if (request.peerId == ResChannel::kNoPeer) {
    request.peerId = SelectBestPeer();
  }
  if (request.peerId == ResChannel::kNoPeer) {
    return false;
  }
  const PeerNodeInfo* node = channels_.findPeerNode(request.peerId, request.kind);
  if (node == nullptr) {
    LOG_ERROR("[NormalPCDNEntry] not found node info, taskid:%u, peerid:%llu", task_id_, request.peerId);
    return false;
  }

  channel->SetLastUseTime(now);
  const uint32_t p2pTaskId = P2PClient::Instance()->startTask(makeTransferRequest(request, *node), this);
  if (p2pTaskId == p2plib::kInvalidP2pTaskId) {
    LOG_ERROR("[NormalPCDNEntry] %s task send failed, range:%llu-%llu", node->nodeTypeName(), request.range.first,
              request.range.last);
    return false;
  }
  LOG_DEBUG(
      "[NormalPCDNEntry] start %s task success, taskid:%u, p2ptaskid:%u, range:%llu-%llu, peerid:%llu, protocol:%s",
      node->nodeTypeName(), task_id_, p2pTaskId, request.range.first, request.range.last, request.peerId,
      LinkTypeName(*node));
  downloading_.emplace(p2pTaskId, request);
  task_.setRealLinkNum(downloading_.size());
  countersOf(request).add(PeerCounter::kDowningTskCnt);
  return true;
}

uint64_t NormalPCDNEntry::SelectBestPeer() const {
  if (!channel_) {
    LOG_ERROR("get file info failed, resid:%s, taskid:%u", resId(), task_id_);
    return ResChannel::kNoPeer;
  }
  ResChannel::LinksInUse inUse;
  for (const auto& [p2pTaskId, request] : downloading_) {
    ++inUse[request.peerId];
  }
  return channel_->SelectPeer(inUse);
}

p2plib::P2PReq NormalPCDNEntry::makeTransferRequest(const P2PTask& request, const PeerNodeInfo& node) const {
  const TaskDescription& description = task_.description();
  const SdkInfo& sdkInfo = task_.context().sdkInfo;
  p2plib::P2PReq req;
  req.appId = sdkInfo.getAppId();
  req.host = description.getHost();
  req.taskId = task_id_;
  req.myPeerId = sdkInfo.getMyId();
  req.peerId = request.peerId;
  req.resId = description.resId;
  req.fileName = description.fileName;
  req.rangeBegin = request.range.first;
  req.rangeEnd = request.range.last;
  req.url = description.url;
  req.peerAddr = node.address(sdkInfo.isIpv6Enable());
  req.isP2P = request.isClientPeer();
  req.scramble = config_.isOn(req.isP2P ? ConfigKey::kScrambleClient : ConfigKey::kScrambleEdge);
  return req;
}

void NormalPCDNEntry::scheduleTimeout() {
  if (timer_ == common::kNoTask && !prepared_.empty()) {
    timer_ = work_.postAfter(kPeerPollMs, [this] { onTimeout(); });
  }
}

void NormalPCDNEntry::onTimeout() {
  timer_ = common::kNoTask;
  if (isSwitchedOff()) {
    stopPrepareTasks();  // No peer can come now, and that is no reason to fail the task.
  }
  if (prepared_.empty()) {
    return;
  }
  const uint32_t now = nowMs();
  const uint32_t limit = workableConfig(
      config_, prepared_.front().isClientPeer() ? ConfigKey::kClientStartTimeoutMs : ConfigKey::kEdgeStartTimeoutMs);
  for (P2PTask& request : std::exchange(prepared_, {})) {
    if (CheckDownload(request, now)) {
      continue;
    }
    if (now - request.startTime > limit) {
      handBackExpired(request);
    } else {
      prepared_.push_back(request);
    }
  }
  scheduleTimeout();
}

void NormalPCDNEntry::onPeerData(uint32_t p2pTaskId, uint64_t offset, std::shared_ptr<common::MemBuffer> data,
                                 uint64_t msgCount) {
  work_.post([this, p2pTaskId, offset, data = std::move(data), msgCount] {
    OnP2PData(p2pTaskId, offset, data->view(), msgCount);
  });
}

void NormalPCDNEntry::onPeerDone(uint32_t p2pTaskId, eP2PError result, const p2plib::P2pTaskStat* /*stat*/) {
  work_.post([this, p2pTaskId, result] { OnP2PDone(p2pTaskId, result); });
}

void NormalPCDNEntry::onPeerElsewhere(uint32_t /*p2pTaskId*/, uint64_t peerId, const common::SockAddr& at) {
  work_.post([this, peerId, at] { task_.sendEvent(PeerSpeaksElsewhereEvent{{}, peerId, at}); });
}

void NormalPCDNEntry::OnP2PData(uint32_t p2pTaskId, uint64_t offset, std::string_view bytes, uint64_t msgCount) {
  // What a stopped transfer had posted must not reach the cache: its range may be another transfer's by now.
  const auto it = downloading_.find(p2pTaskId);
  if (it == downloading_.end()) {
    LOG_ERROR("[NormalPCDNEntry] not find p2p task id:%u, current downloading size:%zu, prepare size:%zu", p2pTaskId,
              downloading_.size(), prepared_.size());
    return;
  }
  const P2PTask& request = it->second;
  const uint32_t now = nowMs();
  last_data_time_ = now;
  if (ResChannel* channel = channelOf(request.kind)) {
    channel->UpdatePeerRecvData(request.peerId, now, msgCount);
  }
  if (callback_ == nullptr) {
    return;
  }
  const PacketDataPara packet{.offset = offset,
                              .data = bytes,
                              .recvType = request.isClientPeer() ? PacketRecvType::kP2p : PacketRecvType::kPcdn,
                              .fromPeer = true,
                              .p2pTaskId = p2pTaskId,
                              .recvStamp = now};
  callback_->OnRangeData(request.getDownloaderType(), packet, sub_cache_id_);
  LOG_DEBUG("[p2pChannel] OnP2PData, p2pTaskid:%u taskid:%u resId %s dataLen %lu", p2pTaskId, task_id_, resId(),
            bytes.size());
}

void NormalPCDNEntry::OnP2PDone(uint32_t p2pTaskId, eP2PError result) {
  const auto it = downloading_.find(p2pTaskId);
  if (it == downloading_.end()) {
    LOG_ERROR("[NormalPCDNEntry] not find p2ptaskid:%u", p2pTaskId);
    return;
  }
  LOG_INFO("onp2pdone, p2ptaskid:%u, errcode:%u", p2pTaskId, result);
  const P2PTask request = it->second;
  if (refusesBytesPastTheEnd(request, result)) {
    // The peer is right, and any other would refuse as well: the range is at fault, and so the task.
    countersOf(request).add(PeerCounter::kNoDataCnt);
    downloading_.erase(p2pTaskId);
    task_.setRealLinkNum(downloading_.size());
    task_.failIfRangeBeyondFile();
    return;
  }
  const Verdict verdict = judge(result);
  if (verdict.counter) {
    countersOf(request).add(*verdict.counter);
  }
  if (verdict.peer == PeerAction::kSuspend) {
    suspendPeer(request);
  } else if (verdict.peer == PeerAction::kDrop) {
    dropPeer(request, p2pTaskId, result);
  }

  if (result == eP2PError::P2P_OK || cache_.IsRangeComplete(task_id_, request.range)) {
    reportResult(request, p2pTaskId, eP2PError::P2P_OK);
  } else if (isSwitchedOff()) {
    // The network went from under this transfer before StartDownload could stop it. It resumes like the others.
    cache_.UnmarkRequesting(task_id_, request.range, sub_cache_id_);
  } else if (!verdict.retry || !retry(request, p2pTaskId, result)) {
    reportResult(request, p2pTaskId, result);
  }
  downloading_.erase(p2pTaskId);
  task_.setRealLinkNum(downloading_.size());
}

bool NormalPCDNEntry::refusesBytesPastTheEnd(const P2PTask& request, eP2PError result) const {
  return result == eP2PError::P2P_ERR_NO_REQUIRE_DATA && task_.isPastFileEnd(request.range.last);
}

void NormalPCDNEntry::suspendPeer(const P2PTask& request) const {
  if (PeerNodeInfo* node = channels_.findPeerNode(request.peerId, request.kind)) {
    node->upSubStreamNum = 0;
  }
}

void NormalPCDNEntry::dropPeer(const P2PTask& request, uint32_t p2pTaskId, eP2PError result) const {
  LOG_ERROR("[NormalPCDNEntry] p2ptaskid:%u failed, err:%u, delete peerid:%llu", p2pTaskId, result, request.peerId);
  DeletePeerNodeEvent event;
  event.peerId = request.peerId;
  event.resId = resId();
  task_.sendEvent(event);
}

// Requests the blocks that a failed transfer left missing. False when there is nobody to ask.
bool NormalPCDNEntry::retry(const P2PTask& request, uint32_t p2pTaskId, eP2PError result) {
  if (sub_cache_id_ == kNoSubCache) {
    return false;
  }
  uint64_t peerId = ResChannel::kNoPeer;
  if (!request.isClientPeer()) {
    peerId = SelectBestPeer();
    if (peerId == ResChannel::kNoPeer || channels_.findPeerNode(peerId, request.kind) == nullptr) {
      return false;
    }
  }
  LOG_INFO("taskid:%u p2ptaskid:%u range:%llu-%llu failed, err:%u, retry use other peer", task_id_, p2pTaskId,
           request.range.first, request.range.last, result);
  cache_.UnmarkRequesting(task_id_, request.range, sub_cache_id_);
  for (const CacheRange missing : cache_.GetMissingRanges(task_id_, request.range)) {
    requestRange(missing, GetRangeTimeout(static_cast<uint32_t>(missing.length())), request.kind, peerId);
  }
  return true;
}

void NormalPCDNEntry::reportResult(const P2PTask& request, uint32_t p2pTaskId, eP2PError result) const {
  const CacheRange range = request.range;
  if (callback_ != nullptr && result == eP2PError::P2P_OK) {
    callback_->OnRangeComplete(request.getDownloaderType(), range.first, range.last);
  } else if (callback_ != nullptr) {
    callback_->OnRangeFailed(request.getDownloaderType(), static_cast<uint32_t>(result), range.first, range.last,
                             sub_cache_id_);
  }
  LOG_DEBUG("handle p2p done, taskId: %u p2ptaskid: %u time cost: %u p2pDownloaderNum %zu", task_id_, p2pTaskId,
            nowMs() - request.startTime, downloading_.size());
}

// No peer will ever come: everything of the sub-cache that is not on its way goes back to the task.
void NormalPCDNEntry::handBackSubCache() {
  for (const P2PTask& request : std::exchange(prepared_, {})) {
    LOG_INFO("reset bitmap,preprare taskid:%u, range:%llu-%llu", task_id_, request.range.first, request.range.last);
    reportNoPeer(request);
  }
  const P2PTask rest{nextRange(kMaxHandBackBytes)};
  if (rest.range.isSet()) {
    cache_.MarkRequesting(task_id_, rest.range, sub_cache_id_);
    reportNoPeer(rest);
  }
  countBytesWithoutPeer(cache_.GetSubCacheRange(task_id_, sub_cache_id_).length(), false);
  sub_cache_id_ = kNoSubCache;
}

void NormalPCDNEntry::handBackExpired(const P2PTask& request) const {
  LOG_ERROR("taskid:%u %s task start timeout, range:%llu-%llu,errCode:%u", task_id_, request.kindName(),
            request.range.first, request.range.last, RangeError::kNoPeer);
  reportNoPeer(request);
  countBytesWithoutPeer(request.range.length(), request.isClientPeer());
}

void NormalPCDNEntry::reportNoPeer(const P2PTask& request) const {
  if (callback_ != nullptr) {
    callback_->OnRangeFailed(request.getDownloaderType(), errorCode(RangeError::kNoPeer), request.range.first,
                             request.range.last, sub_cache_id_);
    countersOf(request).add(PeerCounter::kNoPeerCnt);
  }
}

void NormalPCDNEntry::countBytesWithoutPeer(uint64_t length, bool isClientPeer) const {
  const auto bytes = static_cast<uint32_t>(length);
  P2PClient::Instance()->AddStat(resId(), {{p2plib::BwcType::kTotal, bytes}, {p2plib::BwcType::kNoPunchedPeer, bytes}},
                                 isClientPeer);
}

void NormalPCDNEntry::stopDownloadingTasks() {
  for (const auto& [p2pTaskId, request] : downloading_) {
    LOG_INFO("stop downloading %s task, taskid:%u, p2ptaskid:%u, range:%llu-%llu", request.kindName(), task_id_,
             p2pTaskId, request.range.first, request.range.last);
    P2PClient::Instance()->stopTask(p2pTaskId);
  }
  for (const auto& [p2pTaskId, request] : std::exchange(downloading_, {})) {
    LOG_INFO("reset bitmap,downloading taskid:%u, range:%llu-%llu", task_id_, request.range.first, request.range.last);
    cache_.UnmarkRequesting(task_id_, request.range, sub_cache_id_);
  }
  task_.setRealLinkNum(0);
}

void NormalPCDNEntry::stopPrepareTasks() {
  for (const P2PTask& request : std::exchange(prepared_, {})) {
    LOG_INFO("reset bitmap,preprare taskid:%u, range:%llu-%llu", task_id_, request.range.first, request.range.last);
    cache_.UnmarkRequesting(task_id_, request.range, sub_cache_id_);
  }
}

void NormalPCDNEntry::StopAllTasks() {
  stopDownloadingTasks();
  stopPrepareTasks();
}

void NormalPCDNEntry::StopChain() {
  if (next_) {
    next_->StopChain();
  }
  StopAllTasks();
}

void NormalPCDNEntry::PauseChain() {
  if (next_) {
    next_->PauseChain();
  }
  stopPrepareTasks();
  if (config_.isOn(ConfigKey::kPauseStopsTransfers)) {
    stopDownloadingTasks();
  }
}

bool NormalPCDNEntry::IsChainIdle() const {
  return prepared_.empty() && downloading_.empty() && (!next_ || next_->IsChainIdle());
}

bool NormalPCDNEntry::RequestFileSize() {
  BaseEntry::RequestFileSize();
  return false;
}

// Only edge nodes have channels.
ResChannel* NormalPCDNEntry::channelOf(PeerNodeType kind) const {
  return kind == PeerNodeType::kPcdn ? channel_.get() : nullptr;
}

PeerCounters& NormalPCDNEntry::countersOf(const P2PTask& request) const {
  return request.isClientPeer() ? task_.p2pStats() : task_.pcdnStats();
}

const std::string& NormalPCDNEntry::resId() const { return task_.description().resId; }

bool NormalPCDNEntry::isSwitchedOff() const { return task_.context().configMgr.IsPCDNDisabled(); }

}  // namespace kelt_pcdn::main_access
