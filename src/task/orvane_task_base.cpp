#include "task/orvane_task_base.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/callbacker.h"
#include "engine/state/config_mgr.h"
#include "peer/channels/res_channel.h"
#include "peer/peer_events.h"
#include "task/cache/cache_mgr.h"
#include "task/entries/limit_http_entry.h"
#include "task/entries/normal_http_entry.h"
#include "task/entries/normal_pcdn_entry.h"
#include "task/task_mgr.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kTicksPerSpeedCheck = 20;  // about a second
constexpr uint32_t kPeerCheckMs = 500;
constexpr uint32_t kPeerFetchMs = 2000;
constexpr uint32_t kOptionRetryMs = 100;
constexpr uint32_t kDefaultPieceSize = 2 * 1024 * 1024;

// Whether a step that runs once in `periodMs` is due, and if so notes that it runs. `last` is 0 at first.
bool takeTurn(uint32_t& last, uint32_t periodMs, uint32_t now) {
  if (last != 0 && isTimeAfter(last + periodMs, now)) return false;
  last = now;
  return true;
}

// How a block is labelled for the host, and counted.
std::pair<DataSource, TaskStat> labelsOf(DataRecvType source) {
  switch (source) {
    case DataRecvType::kPcdn:
    case DataRecvType::kPcdnResend: return {DataSource::kEdgeNode, TaskStat::kPostedEdgeBytes};
    case DataRecvType::kP2p:
    case DataRecvType::kP2pResend: return {DataSource::kClientPeer, TaskStat::kPostedClientBytes};
    case DataRecvType::kSeed:
    case DataRecvType::kSeedResend: return {DataSource::kSeed, TaskStat::kPostedOtherPeerBytes};
    case DataRecvType::kHttp:
    case DataRecvType::kHttpResend: return {DataSource::kHttp, TaskStat::kPostedHttpBytes};
    case DataRecvType::kDirect:
    case DataRecvType::kDirectResend: return {DataSource::kHttp, TaskStat::kPostedDirectBytes};
    case DataRecvType::kDr:
    case DataRecvType::kDrResend: return {DataSource::kHttp, TaskStat::kPostedDrBytes};
    case DataRecvType::kAll: break;
  }
  return {DataSource::kOther, TaskStat::kNone};
}

double fraction(uint64_t part, uint64_t whole) {
  return Utils::safeDivFloat(static_cast<double>(part), static_cast<double>(whole));
}

}  // namespace

OrvaneTaskBase::OrvaneTaskBase(TaskReqInfo request, TaskMgr& mgr)
    : BaseTask(std::move(request), mgr), p2p_(nowMs()), pcdn_(nowMs()) {
  if (const auto resource = channel()) resource->SetEntryInited(false);
}

OrvaneTaskBase::~OrvaneTaskBase() {
  LOG_INFO(
      "%p taskid:%d, p2pSharedRatio %lf pcdnSharedRatio %lf curr_bytes: %llu, http_bytes: %llu, p2p_bytes_: %llu, "
      "pcdn_bytes_:%llu",
      this, taskId(), GetP2pShareRatio(), GetPcdnShareRatio(), total_bytes_, http_bytes_, p2p_.bytes(), pcdn_.bytes());
}

// Starting

void OrvaneTaskBase::Start() {
  const TaskDescription& task = description();
  if (task.timeout != kUnset32) work_.postAfter(task.timeout, [this] { fail(errorCode(TaskError::kRequestTimeout)); });
  LOG_INFO(
      "%s taskid:%u start apk download task, range:%llu-%llu  taskId %u startStamp %u rangeLen %llu downSpeed %lu ",
      GetLogTag(), task.taskId, task.rangeStart, task.rangeEnd, taskId(), request_.reqStamp, request_.rangeLength,
      task.downSpeed);

  strategy_.start(request_, context_.configMgr.IsPCDNDisabled());
  if (strategy_.canFetchPeers() && !endsWithJson()) FetchPeerNode(/*urgent=*/false);

  if (task.rangeEnd == kUnset64) {
    head_entry_ = std::make_shared<NormalHttpEntry>(*this, &size_request_callback_);
    StartOpenRange();
  } else {
    StartRangeTask();
  }
}

bool OrvaneTaskBase::StartRangeTask() {
  TaskDescription& task = *request_.description;
  if (task.rangeEnd == kUnset64) {
    fail(errorCode(TaskError::kNoRangeEnd));
    return false;
  }
  if (fileSize() == kUnset64) {
    if (const uint64_t size = getFileSizeFromChannel(); size != 0) task.fileSize = static_cast<int64_t>(size);
  }
  if (failIfRangeBeyondFile()) return false;
  notifyFileSize();
  request_.rangeLength = task.rangeEnd - task.rangeStart + 1;

  openCacheWindow();
  initDownloaderEntry();
  innerDownload();
  return true;
}

void OrvaneTaskBase::openCacheWindow() {
  auto onBlock = [this](uint32_t /*taskId*/, uint64_t offset, std::string&& block, DataRecvType source) {
    onDataRecv(offset, std::move(block), source);
  };
  cache_created_ = context_.cache.CreateCache(taskId(), request_.rangeLength, description().rangeStart, onBlock,
                                              IsRandomCacheOffsetAllowed() && !isHttpsUrl());
  onCacheOffset();
}

void OrvaneTaskBase::onCacheOffset() {
  if (cache_offset_notified_ || !file_size_notified_ || !cache_created_) return;
  cache_offset_notified_ = true;
  context_.callbacker.onCacheOffset(taskId(), context_.cache.GetRandomOffset(taskId()));
}

void OrvaneTaskBase::initDownloaderEntry() {
  keepSizeRequest();
  state_ = State::kDownloading;
  if (head_entry_) head_entry_->StopChain();
  pcdn_entry_ = std::make_shared<NormalPCDNEntry>(*this, this);
  pcdn_entry_->SetAllowDownload(!IsPcdnDisallowedAtStart());
  head_entry_ = pcdn_entry_;
  if (const auto resource = channel()) resource->SetEntryInited(true);
  LOG_INFO("%s taskid:%u pcdn_entry Set Allow Download %d", GetLogTag(), taskId(), pcdn_entry_->IsAllowDownload());
}

bool OrvaneTaskBase::endsWithJson() const { return GetFileNameFromUrl(description().url).ends_with(".json"); }

uint32_t OrvaneTaskBase::getPieceSize() const {
  const uint32_t size = context_.config.GetConfig(ConfigKey::kHttpRangeBytes);
  return size != 0 && size % kBlockSize == 0 ? size : kDefaultPieceSize;
}

// Data and results

void OrvaneTaskBase::OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) {
  BaseTask::OnRangeData(type, packet, subCacheId);
  const uint64_t length = packet.data.size();
  total_bytes_ += length;
  switch (packet.recvType) {
    case PacketRecvType::kHttp:
    case PacketRecvType::kHttpResend:
      http_bytes_ += length;
      if (limit_entry_) limit_entry_->addRecvBytes(length);
      break;
    case PacketRecvType::kPcdn:
    case PacketRecvType::kPcdnResend: pcdn_.add(length); break;
    case PacketRecvType::kP2p:
    case PacketRecvType::kP2pResend: p2p_.add(length); break;
  }
}

void OrvaneTaskBase::onDataRecv(uint64_t offset, std::string&& block, DataRecvType source) {
  resetDataTimeout(nowMs());
  const auto [label, counter] = labelsOf(source);
  counters().current().addTaskStat(description().resId, counter, block.size());
  context_.callbacker.onData(taskId(), offset, std::move(block), label);
}

void OrvaneTaskBase::onFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) {
  LOG_INFO("%s taskid:%u onFailed, range:%llu-%llu, code:%u, type:%u", GetLogTag(), taskId(), start, end, code, type);
  BaseTask::onFailed(type, code, start, end, subCacheId);
}

double OrvaneTaskBase::GetP2pShareRatio() const { return fraction(p2p_.bytes(), total_bytes_); }

double OrvaneTaskBase::GetPcdnShareRatio() const { return fraction(pcdn_.bytes(), total_bytes_); }

// The tick

void OrvaneTaskBase::OnTimeout(uint32_t now) {
  if (++tick_count_ % kTicksPerSpeedCheck == 0 && pcdn_entry_) monitorSpeed(now);
  if (takeTurn(last_peer_check_, kPeerCheckMs, now)) InvokeCheckPCDNPeersStatus(now);
  BaseTask::OnTimeout(now);
}

// Also what restarts a task that has nothing in flight: it was held back, or peers were switched off.
void OrvaneTaskBase::monitorSpeed(uint32_t now) {
  if (limit_entry_) limitHttpSpeed(now);
  innerDownload();
}

// HTTP gets what the peers leave of the target speed.
void OrvaneTaskBase::limitHttpSpeed(uint32_t now) {
  const ServerConfig& config = context_.config;
  const bool cumulative = config.isOn(ConfigKey::kCumulativeSpeeds);
  const uint32_t p2pSpeed = cumulative ? p2p_.average(now) : p2p_.takeRecent(now);
  const uint32_t pcdnSpeed = cumulative ? pcdn_.average(now) : pcdn_.takeRecent(now);
  const uint64_t peerSpeed = uint64_t{p2pSpeed} + pcdnSpeed;

  uint64_t target = strategy_.targetSpeed();
  if (target == P2pStrategy::kUnlimitedSpeed) {
    target = uint64_t{config.GetConfig(ConfigKey::kDefaultTargetSpeed)} *
             config.GetConfig(ConfigKey::kSpeedMarginPercent) / 100;
  }
  auto limit = static_cast<uint32_t>(std::min<uint64_t>(target - std::min(target, peerSpeed), DownRange::kUnlimited));
  if (config.isOn(ConfigKey::kForceMinHttpSpeed)) limit = std::max(limit, config.GetConfig(ConfigKey::kMinHttpSpeed));

  limit_entry_->setLimitSpeed(limit);
  auto* resend = dynamic_cast<LimitHttpEntry*>(resend_entry_.get());
  if (resend != nullptr && config.isOn(ConfigKey::kLimitResendEntry)) resend->setLimitSpeed(limit);

  const uint32_t httpSpeed = limit_entry_->getAvgSpeed(now);
  LOG_INFO(
      "%s taskid:%lu curr_speed: %lu target_speed: %lu, HttpLimitSpeed: %lu HttpRealSpeed: %lu, PcdnCurrLinkCnt: %lu, "
      "P2pCurrLinkCnt: %lu P2pRealSpeed: %lu, PCDNRealSpeed: %lu, pcdnisdownloading:%u, p2pisdownloading:%u",
      GetLogTag(), taskId(), peerSpeed + httpSpeed, target, limit, httpSpeed, GetRealLinkNum(false),
      GetRealLinkNum(true), p2pSpeed, pcdnSpeed, GetRealLinkNum(false) != 0, GetRealLinkNum(true) != 0);
}

uint32_t OrvaneTaskBase::GetLimitHttpLinkNum() const { return limit_entry_ ? limit_entry_->linkNum() : 0; }

// Peers

void OrvaneTaskBase::InvokeCheckPCDNPeersStatus(uint32_t now) {
  if (!context_.configMgr.GetPCDNSwitch() || !pcdn_entry_) return;
  const auto resource = channel();
  if (!resource) {
    LOG_ERROR("%s taskid:%u Failed Channel Empty", GetLogTag(), taskId());
    return;
  }
  updatePeerCounts(*resource);
  if (resource->IsPunchedPeerEmpty()) {
    askForFirstPeers(*resource, now);
  } else if (takeTurn(last_peer_fetch_, kPeerFetchMs, now)) {
    askForMorePeers(*resource, now);
  }
}

void OrvaneTaskBase::askForFirstPeers(const ResChannel& resource, uint32_t now) {
  if (resource.IsQueryRefused() || resource.IsDisableQueryPeer()) {
    LOG_INFO("%s taskid:%u resid:%s Failed no peer", GetLogTag(), taskId(), description().resId);
  } else if (resource.IsTrackerNotReady() || resource.CanQuery(now)) {
    FetchPeerNode(/*urgent=*/true);
  }
}

void OrvaneTaskBase::askForMorePeers(const ResChannel& resource, uint32_t now) {
  if (resource.CanQueryPeer(now, /*urgent=*/false) && !resource.IsEnoughPeerNum() && resource.IsEntryInited()) {
    FetchPeerNode(/*urgent=*/false);
  }
}

void OrvaneTaskBase::updatePeerCounts(const ResChannel& resource) {
  pcdnStats().raiseTo(PeerCounter::kQryCnt, resource.GetAnsweredPeerNum());
  pcdnStats().raiseTo(PeerCounter::kPunchedCnt, resource.GetPunchedPeerNum());
}

void OrvaneTaskBase::tryFetchPeerNode() {
  if (context_.config.isOn(ConfigKey::kFetchPeersAtStart)) FetchPeerNode(/*urgent=*/false);
}

void OrvaneTaskBase::FetchPeerNode(bool urgent) {
  FetchPeerNodeEvent event;
  event.channelInfo = channelInfo();
  event.urgent = urgent;
  event.taskId = taskId();
  sendEvent(event);
}

// The option

bool OrvaneTaskBase::SetTaskOption(uint32_t key, uint32_t value) {
  if (key != kAllowDownloadOption) return true;
  if (!pcdn_entry_) {
    work_.postAfter(kOptionRetryMs, [=, this] { SetTaskOption(key, value); });
    return false;
  }
  pcdn_entry_->SetAllowDownload(value != 0);
  LOG_NOTICE("%s taskid:%u Set P2p Allow Download %s", GetLogTag(), taskId(), value != 0 ? "true" : "false");
  if (value != 0) innerDownload();  // rather than up to a second later, from the tick
  return true;
}

bool OrvaneTaskBase::GetTaskOption(uint32_t key, uint32_t& value) const {
  if (key != kAllowDownloadOption || !pcdn_entry_) return false;
  value = pcdn_entry_->IsAllowDownload() ? 1 : 0;
  return true;
}

bool OrvaneTaskBase::isPcdnEntryAllowed() const { return pcdn_entry_ && pcdn_entry_->IsAllowDownload(); }

}  // namespace kelt_pcdn::main_access
