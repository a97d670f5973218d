#include "task/base_task.h"

#include <utility>

#include "base/log.h"
#include "base/utils.h"
#include "engine/callbacker.h"
#include "engine/misc.h"
#include "engine/state/config_bounds.h"
#include "engine/state/server_config.h"
#include "peer/channels/res_channel_mgr.h"
#include "stats/stats_registry.h"
#include "stats/task_global_stat.h"
#include "task/cache/cache_mgr.h"
#include "task/entries/base_entry.h"
#include "task/task_mgr.h"

namespace kelt_pcdn::main_access {
namespace {

// Only one held-back download in this many is logged.
constexpr uint32_t kSkipsPerWarning = 10;
constexpr int kLowestTlsError = -8;

bool isHttp(eDownloaderType type) {
  return type == eDownloaderType::kHttp || type == eDownloaderType::kDirect || type == eDownloaderType::kDr;
}

bool isPcdnNode(eDownloaderType type) {
  return type == eDownloaderType::kPcdnNode || type == eDownloaderType::kPcdnNodeAlt;
}

bool isPeer(eDownloaderType type) { return type == eDownloaderType::kP2pNode || isPcdnNode(type); }

DataRecvType sourceOf(eDownloaderType type, PacketRecvType recvType) {
  const bool httpResend = recvType == PacketRecvType::kHttpResend;
  switch (type) {
    case eDownloaderType::kHttp: return httpResend ? DataRecvType::kHttpResend : DataRecvType::kHttp;
    case eDownloaderType::kDirect: return httpResend ? DataRecvType::kDirectResend : DataRecvType::kDirect;
    case eDownloaderType::kDr: return httpResend ? DataRecvType::kDrResend : DataRecvType::kDr;
    case eDownloaderType::kSeed: return DataRecvType::kSeed;
    case eDownloaderType::kP2pNode:
      return recvType == PacketRecvType::kP2pResend ? DataRecvType::kP2pResend : DataRecvType::kP2p;
    case eDownloaderType::kPcdnNode:
    case eDownloaderType::kPcdnNodeAlt:
      return recvType == PacketRecvType::kPcdnResend ? DataRecvType::kPcdnResend : DataRecvType::kPcdn;
  }
  return DataRecvType::kAll;
}

std::pair<TaskErrorClass, BaseTask::FinishState> failureOf(eDownloaderType type) {
  using Finish = BaseTask::FinishState;
  if (type == eDownloaderType::kSeed) return {TaskErrorClass::kSeed, Finish::kSeedFailed};
  if (type == eDownloaderType::kP2pNode) return {TaskErrorClass::kP2pNode, Finish::kP2pFailed};
  if (isPcdnNode(type)) return {TaskErrorClass::kPcdnNode, Finish::kPcdnFailed};
  return {TaskErrorClass::kHttp, Finish::kHttpFailed};
}

TaskStat urgentBytesOfMode(uint32_t mode) {
  if (mode == 0) return TaskStat::kUrgentMode0Bytes;
  return mode == 1 ? TaskStat::kUrgentMode1Bytes : TaskStat::kUrgentOtherModeBytes;
}

uint32_t inKb(uint32_t bytesPerSecond) { return Misc::safeDiv(bytesPerSecond, 1024); }

}  // namespace

BaseTask::BaseTask(TaskReqInfo request, TaskMgr& mgr)
    : mgr_(mgr),
      context_(mgr.context()),
      request_(std::move(request)),
      strategy_(context_.config),
      work_(context_.workThread),
      counters_(context_.stats.forTask(description().billId, description().resId)),
      stat_info_(context_.config, taskId(), request_.reqStamp),
      flow_stat_(description()),
      last_data_stamp_(nowMs()) {
  const TaskDescription& task = description();
  counters_.current().addFlowStat(taskId(), task.billId, task.resId);
  setFlow(FlowField::kCacheKey, flow_stat_.cacheKey);
  setFlow(FlowField::kTskRStart, task.rangeStart);
  setFlow(FlowField::kTskREnd, task.rangeEnd);

  if (!channel()) context_.channels.GenResChannel(channelInfo());
  if (const auto used = channel()) used->AddUserCnt();
  counters_.current().onTaskAdd(task.resId);
}

BaseTask::~BaseTask() {
  counters_.current().pushFlowStat(taskId());
  stopDownloader();
  // While the task is whole: an entry may still look at it.
  head_entry_.reset();
  resend_entry_.reset();
  size_entry_.reset();
  work_.cancelAll();
  setRealLinkNum(0);
  if (const auto used = channel()) used->DeclineUserCnt();
  counters_.current().onTaskRemove(description().resId);
  context_.cache.DeleteCache(taskId());
}

// Starting and stopping

void BaseTask::StartOpenRange() {
  state_ = State::kAskingSize;
  head_entry_->RequestFileSize();
}

void BaseTask::Stop(std::string_view /*reason*/) { stopDownloader(); }

void BaseTask::ReStart() {
  Stop("ReStart");
  innerDownload();
}

void BaseTask::keepSizeRequest() {
  if (state_ != State::kAskingSize || !head_entry_ || head_entry_->IsChainIdle()) return;
  LOG_INFO("[task] taskid:%u the origin has not told the size yet, its answer is still awaited", taskId());
  size_request_callback_.onTaskMovedOn();
  size_entry_ = std::move(head_entry_);
}

void BaseTask::stopDownloader() {
  if (head_entry_) head_entry_->StopChain();
  if (resend_entry_) resend_entry_->StopChain();
}

// Only the cache knows whether the host has been given every byte. It is asked on every call, because a transfer that
// is stopped between its last bytes and its end reports no result.
void BaseTask::innerDownload() {
  if (failed_) return;
  if (isCacheComplete()) {
    if (!std::exchange(completed_, true)) OnTaskComplete();
    return;
  }
  if (!head_entry_) return;
  counters_.current().setStat(GlobalStat::kMaxCallbackBacklog, context_.callbacker.getQueueLen());
  const uint32_t backlogLimit = workableConfig(context_.config, ConfigKey::kCallbackBacklogLimit);
  if (context_.cache.IsWriteQueueTooBig(backlogLimit) || context_.callbacker.isPaused()) {
    holdBack(backlogLimit);
    return;
  }
  head_entry_->StartDownload();
}

// The wait is the host's doing, so it does not count towards the data time-out.
void BaseTask::holdBack(uint32_t backlogLimit) {
  resetDataTimeout(nowMs());
  counters_.add(GlobalStat::kDownloadsHeldBack);
  if (skip_count_++ % kSkipsPerWarning != 0) return;
  LOG_WARN(
      "[task] taskid:%u WriteQueueTooBig, skip download, isPause:%d max_callback_event_size:%u "
      "real_callback_event_size:%u",
      taskId(), context_.callbacker.isPaused(), backlogLimit, context_.callbacker.getQueueLen());
}

void BaseTask::setRealLinkNum(size_t runningTransfers) {
  const auto links = static_cast<uint32_t>(runningTransfers);
  mgr_.onRealLinkNumChange(std::exchange(real_link_num_, links), links);
}

// Data

// Bytes alone do not reset the data time-out: a retry discards a partial block, so a peer that never finishes one
// would keep the task alive for ever. Each completed block does.
void BaseTask::OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) {
  if (failed_) return;
  const DataRecvType source = sourceOf(type, packet.recvType);
  countReceived(type, source, packet.data.size());
  if (isCacheComplete()) {
    if (isPeer(type)) addCounter(TaskStat::kLatePeerBytes, packet.data.size());
    LOG_ERROR("[task] taskid:%u already finish, refuse range data", taskId());
    return;
  }
  const CacheResult result = context_.cache.WriteData(taskId(), packet.offset, packet.data, subCacheId, source);
  LOG_DEBUG("[task] taskId %u rangeLen %llu now cdn %llu pcdn %llu totalWrite %llu cacheSize %llu", taskId(),
            request_.rangeLength, stat_info_.cdnLen, stat_info_.p2pLen, stat_info_.cdnLen + stat_info_.p2pLen,
            context_.cache.GetDownloadedBytes(taskId(), DataRecvType::kAll));
  if (isFailure(result)) failCacheWrite(result, type, packet);
}

bool BaseTask::isCacheComplete() const { return context_.cache.IsCacheComplete(taskId()); }

// Size and headers

// Both the origin and the tracker tell the size, in either order, and the tracker may have told it before the task
// began. Bytes of two versions must never make one download, so a second size that differs ends the task.
void BaseTask::OnFileSize(uint64_t size) {
  LOG_INFO("[task] taskid:%u fileSize %llu", taskId(), size);
  if (size == 0) {
    LOG_ERROR("[task] taskid:%u fileSize is 0, set rangeLen 0", taskId());
    request_.rangeLength = 0;
    return;
  }
  TaskDescription& task = *request_.description;
  if (failOnSecondSize(size)) return;
  if (size == fileSize()) return;
  task.fileSize = static_cast<int64_t>(size);
  if (task.rangeStart == kUnset64) task.rangeStart = 0;
  if (failIfRangeBeyondFile()) return;
  if (task.rangeEnd == kUnset64) closeOpenRange(size - 1);
  notifyFileSize();
  onCacheOffset();
}

void BaseTask::closeOpenRange(uint64_t lastByte) {
  request_.description->rangeEnd = lastByte;
  request_.rangeLength = lastByte - description().rangeStart + 1;
  // Posted, because it replaces the HTTP entry, which may be the caller.
  work_.post([this] { StartRangeTask(); });
  addCounter(TaskStat::kRequestedBytes, request_.rangeLength);
}

// Peers would refuse the bytes that do not exist, and asking them anyway would cost the resource its peers: each one
// that refuses is dropped, and not for this task alone. An open range has no end yet.
bool BaseTask::failIfRangeBeyondFile() {
  const TaskDescription& task = description();
  if (isPastFileEnd(task.rangeStart)) {
    LOG_ERROR("[task] taskid:%u range start:%llu > fileSize :%llu, failed", taskId(), task.rangeStart, fileSize());
  } else if (task.rangeEnd != kUnset64 && isPastFileEnd(task.rangeEnd)) {
    LOG_ERROR("[task] taskid:%u range end:%llu >= fileSize :%llu, failed", taskId(), task.rangeEnd, fileSize());
  } else {
    return false;
  }
  failWholeRange(RangeError::kBeyondFileSize);
  return true;
}

// Only the origin can say so, since a size of 0 from the tracker means that it does not know. An open range from the
// first byte is then whole already; one from a later byte starts beyond the end.
void BaseTask::OnEmptyResource() {
  LOG_INFO("[task] taskid:%u fileSize 0, the resource is empty", taskId());
  if (failOnSecondSize(0)) return;
  TaskDescription& task = *request_.description;
  task.fileSize = 0;
  if (task.rangeStart == kUnset64) task.rangeStart = 0;
  if (task.rangeStart != 0 || task.rangeEnd != kUnset64) {
    failIfRangeBeyondFile();
    return;
  }
  request_.rangeLength = 0;
  if (!std::exchange(file_size_notified_, true)) context_.callbacker.onFileSize(taskId(), 0);
  if (!std::exchange(completed_, true)) OnTaskComplete();
}

// The tracker's 0 means that it does not know.
bool BaseTask::isSecondSize(uint64_t size) const {
  const uint64_t told = getFileSizeFromChannel();
  return (fileSize() != kUnset64 && fileSize() != size) || (told != 0 && told != size);
}

bool BaseTask::failOnSecondSize(uint64_t size) {
  if (!isSecondSize(size)) return false;
  LOG_ERROR("file_size not same,res_id %s, old_file_size %llu,new_file_size %llu", description().resId,
            fileSize() != kUnset64 ? fileSize() : getFileSizeFromChannel(), size);
  failWholeRange(RangeError::kFileSizeChanged);
  return true;
}

void BaseTask::notifyFileSize() {
  if (file_size_notified_ || fileSize() == 0 || fileSize() == kUnset64) return;
  file_size_notified_ = true;
  context_.callbacker.onFileSize(taskId(), fileSize());
}

void BaseTask::OnHeaders(const http_client::Headers& headers) {
  if (headers.empty()) {
    LOG_ERROR("[task] taskid:%u onHeaders is empty", taskId());
    return;
  }
  if (!std::exchange(headers_notified_, true)) context_.callbacker.onHeaders(taskId(), headers);
}

// Results

void BaseTask::OnRangeComplete(eDownloaderType type, uint64_t start, uint64_t end) {
  work_.post([=, this] { onComplete(type, start, end); });
}

void BaseTask::OnRangeFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) {
  work_.post([=, this] { onFailed(type, code, start, end, subCacheId); });
}

void BaseTask::OnTlsError(http_client::TlsErrno tlsErrno) {
  work_.post([=, this] { onTlsError(tlsErrno); });
}

void BaseTask::onComplete(eDownloaderType type, uint64_t start, uint64_t end) {
  LOG_INFO("taskid:%u complete, type:%u, range:%llu-%llu", taskId(), type, start, end);
  innerDownload();
}

void BaseTask::OnTaskComplete() {
  const uint32_t cost = Utils::elapsed(request_.reqStamp, nowMs(), 1);
  const uint32_t realSpeed = context_.cache.GetAvgSpeed(taskId(), DataRecvType::kAll);
  logSources();
  logCompletion(cost, realSpeed);
  countCompletion(cost, realSpeed);

  const std::string stat = statText();
  mgr_.onTaskComplete(taskId());
  context_.callbacker.onComplete(taskId(), stat);
  TaskGlobalStat::instance().onRecvDataStat(stat);
  takeDownloaderStat();
}

void BaseTask::onFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) {
  LOG_ERROR("[task] taskid:%u OnRangeFailed, range:%llu-%llu, code:%u, type:%u", taskId(), start, end, code, type);
  if (isPeer(type) && resend_entry_) {
    ResendRange({start, end}, subCacheId, code);
    return;
  }
  const auto [errorClass, finishState] = failureOf(type);
  finish_state_ = finishState;
  takeDownloaderStat();
  fail(errorCode(errorClass, code), statText());
}

void BaseTask::ResendRange(CacheRange range, uint32_t subCacheId, uint32_t code) {
  CacheMgr& cache = context_.cache;
  cache.UnmarkRequesting(taskId(), range, subCacheId);
  for (const CacheRange missing : cache.GetMissingRanges(taskId(), range)) {
    if (!resend_entry_->IsRangeAccepted(missing.first, missing.last, code)) {
      LOG_ERROR("[task] taskid:%u resend failed", taskId());
      fail(errorCode(TaskError::kResendRefused));
      return;
    }
    cache.MarkRequesting(taskId(), missing, subCacheId);
  }
}

void BaseTask::onTlsError(http_client::TlsErrno tlsErrno) {
  if (tlsErrno < kLowestTlsError || tlsErrno >= 0) return;
  mgr_.onTlsError(taskId(), errorCode(TaskErrorClass::kTls, static_cast<uint32_t>(-tlsErrno)));
}

void BaseTask::failWholeRange(RangeError error) {
  BaseTask::onFailed(eDownloaderType::kHttp, errorCode(error), description().rangeStart, description().rangeEnd,
                     kNoSubCache);
}

void BaseTask::failCacheWrite(CacheResult result, eDownloaderType type, const PacketDataPara& packet) {
  if (!std::exchange(cache_error_recorded_, true)) {
    setFlow(FlowField::kDebugStr, formatText("cache  ret:%d offset:%llu len:%u down_type:%u recv_type:%u", result,
                                             packet.offset, packet.data.size(), type, packet.recvType));
  }
  LOG_ERROR("[task] taskid:%u write cacheMgr failed, offset: %llu, len: %lu, ret code:%d", taskId(), packet.offset,
            packet.data.size(), result);
  fail(cacheWriteErrorCode(result), statText());
}

void BaseTask::fail(uint32_t code, std::string reason) {
  failed_ = true;
  counters_.countError(code);
  mgr_.onTaskError(taskId(), code, std::move(reason));
}

// The tick

void BaseTask::OnTimeout(uint32_t now) {
  if (size_entry_ && size_entry_->IsChainIdle()) size_entry_.reset();
  reportProgress(now);
  checkDataTimeout(now);
}

void BaseTask::setNotifyProgress(uint32_t intervalMs) {
  notify_progress_ = true;
  progress_interval_ = intervalMs;
}

void BaseTask::reportProgress(uint32_t now) {
  if (!notify_progress_) return;
  if (last_progress_stamp_ != 0 && !isTimeAfter(now, last_progress_stamp_ + progress_interval_)) return;
  last_progress_stamp_ = now;
  context_.callbacker.onProgress(taskId(), request_.rangeLength,
                                 context_.cache.GetDownloadedBytes(taskId(), DataRecvType::kAll), fileSize());
}

bool BaseTask::isWaitingForSize() const {
  return state_ == State::kAskingSize && (!head_entry_ || head_entry_->IsChainIdle());
}

// Both time and ticks must have passed: a device that wakes from sleep has lost the one but not the other.
//
// Another task's data shows that the network works, and so that this one is only held up. A task that waits for its
// size is not held up but has nothing left to try, so its wait counts from the end of its size request, and only its
// own data could put it off. While the host pauses the engine, no task is held to its time.
void BaseTask::checkDataTimeout(uint32_t now) {
  const ServerConfig& config = context_.config;
  ++ticks_without_data_;
  if (state_ == State::kCreated || context_.callbacker.isPaused()) resetDataTimeout(now);
  if (isWaitingForSize()) {
    if (!std::exchange(size_wait_begun_, true)) beginWaitingForSize(now);
  } else if (config.isOn(ConfigKey::kSharedTaskAccounting) &&
             isTimeAfter(mgr_.getNewestDataStamp(), last_data_stamp_)) {
    resetDataTimeout(mgr_.getNewestDataStamp());
  }

  const uint32_t timeout = config.GetConfig(ConfigKey::kNoDataTimeoutMs);
  if (timeout == 0 || Utils::elapsed(last_data_stamp_, now, 1) <= timeout ||
      ticks_without_data_ < config.GetConfig(ConfigKey::kNoDataTimeoutTicks)) {
    return;
  }
  setFlow(FlowField::kLastDataT, last_data_stamp_);
  setFlow(FlowField::kTimeoNow, now);
  LOG_ERROR("taskid:%lu, last_data_stamp_: %lu, now: %lu timeout_check_cnt:%lu\n", taskId(), last_data_stamp_, now,
            ticks_without_data_);
  fail(errorCode(config.isOn(ConfigKey::kNoDataAltErrorCode) ? TaskError::kDeniesService : TaskError::kNoDataTimeout));
}

void BaseTask::resetDataTimeout(uint32_t now) {
  last_data_stamp_ = now;
  ticks_without_data_ = 0;
}

// The tracker tells a resource's size when it first learns it, which may have been before this task began.
void BaseTask::beginWaitingForSize(uint32_t now) {
  resetDataTimeout(now);
  if (const uint64_t size = getFileSizeFromChannel(); size != 0) OnFileSize(size);
}

// The resource

std::shared_ptr<ResChannel> BaseTask::channel() const { return context_.channels.GetResChannel(description().resId); }

uint64_t BaseTask::getFileSizeFromChannel() const {
  const auto resource = channel();
  return resource ? resource->GetFileSize() : 0;
}

ChannelInfo BaseTask::channelInfo() const {
  ChannelInfo info;
  info.resId = description().resId;
  info.cacheKey = description().fileName;
  info.billId = description().billId;
  info.url = description().url;
  return info;
}

// Bookkeeping

std::string BaseTask::statText() const { return stat_info_.getStatOnTaskComplete(strategy_.isHttpUrgentDownload()); }

void BaseTask::takeDownloaderStat() {
  if (head_entry_ && !flow_stat_.downloader) flow_stat_.downloader = head_entry_->TakeDownloaderStat();
}

void BaseTask::reportStartStat() const {
  const uint64_t length = request_.rangeLength;
  if (length == 0) return;
  addCounter(TaskStat::kStartedBytes, length);
  if (!strategy_.isHttpUrgentDownload()) return;
  addCounter(TaskStat::kUrgentTasks);
  addCounter(TaskStat::kUrgentBytes, length);
  const uint32_t speed = description().downSpeed;
  if (speed != kUnset32) addCounter(TaskStat::kUrgentPlayMs, Utils::safeDiv64(length * 1000, speed, 0));
}

void BaseTask::countReceived(eDownloaderType type, DataRecvType source, uint64_t length) {
  if (isHttp(type)) {
    stat_info_.cdnLen += length;
    addCounter(TaskStat::kHttpBytes, length);
    return;
  }
  if (source != DataRecvType::kAll) stat_info_.p2pLen += length;
  if (isPeer(type)) addCounter(isPcdnNode(type) ? TaskStat::kEdgeBytes : TaskStat::kClientBytes, length);
  if (source == DataRecvType::kPcdnResend) addCounter(TaskStat::kEdgeResentBytes, length);
  if (source == DataRecvType::kP2pResend) addCounter(TaskStat::kClientResentBytes, length);
}

void BaseTask::countCompletion(uint32_t cost, uint32_t realSpeed) const {
  addCounter(TaskStat::kTasksCompleted);
  addCounter(TaskStat::kCompletedBytes, request_.rangeLength);
  addCounter(TaskStat::kCompletedMs, cost);
  counters_.set(TaskStat::kMaxTaskSpeed, realSpeed);
  counters_.set(TaskStat::kMinTaskSpeed, realSpeed);
  if (realSpeed < description().downSpeed) {
    LOG_WARN("[task] down complete, but realSpeed less than codeRate taskId %u realSpeed %u inputSpeed %u", taskId(),
             realSpeed, description().downSpeed);
    addCounter(TaskStat::kTasksBelowCodeRate);
  }
  if (realSpeed < strategy_.targetSpeed()) addCounter(TaskStat::kTasksBelowTargetSpeed);
  if (strategy_.targetSpeed() == P2pStrategy::kUnlimitedSpeed) addCounter(TaskStat::kTasksAtFullSpeed);
  if (strategy_.isHttpUrgentDownload()) countUrgentCompletion(cost);
}

void BaseTask::countUrgentCompletion(uint32_t cost) const {
  addCounter(TaskStat::kUrgentCompletedBytes, request_.rangeLength);
  addCounter(urgentBytesOfMode(stat_info_.mode), request_.rangeLength);
  const UrgentReasonStats ofReason = urgentReasonStats(static_cast<uint32_t>(strategy_.getReason()));
  addCounter(ofReason.bytes, request_.rangeLength);
  addCounter(ofReason.tasks);
  addCounter(ofReason.costMs, cost);
  addCounter(ofReason.duration, stat_info_.duration);
}

void BaseTask::logCompletion(uint32_t cost, uint32_t realSpeed) const {
  const TaskDescription& task = description();
  LOG_NOTICE(
      "[task] taskid:%u down complete, resId %s range:[%llu-%llu] rangeLen %llu cdnLen %llu p2pLen %llu p2pRate %u "
      "cost %u realSpeed %u targetSpeed %u inputSpeed %uKB/s",
      taskId(), task.resId, task.rangeStart, task.rangeEnd, request_.rangeLength, stat_info_.cdnLen, stat_info_.p2pLen,
      Utils::percent(stat_info_.p2pLen, request_.rangeLength), cost, inKb(realSpeed), inKb(strategy_.targetSpeed()),
      inKb(task.downSpeed));
}

void BaseTask::logSources() const {
  using Source = DataRecvType;
  const auto bytes = [this](auto... sources) { return (context_.cache.GetDownloadedBytes(taskId(), sources) + ...); };
  const auto speed = [this](Source source) { return context_.cache.GetAvgSpeed(taskId(), source); };
  const uint64_t total = bytes(Source::kAll);
  const auto share = [total](uint64_t part) { return total == 0 ? 100 : Utils::percent(part, total); };
  const uint64_t p2p = bytes(Source::kP2p, Source::kP2pResend);
  const uint64_t pcdn = bytes(Source::kPcdn, Source::kPcdnResend);
  LOG_INFO(
      "[task] taskid:%u download complete, p2p_size:%llu, pcdn_size:%llu http_size:%llu, seed_size:%llu, "
      "zhilian_size:%llu, dr_size:%llu total:%llu, p2pSharedRatio:%u, pcdnSharedRatio:%u",
      taskId(), p2p, pcdn, bytes(Source::kHttp, Source::kHttpResend), bytes(Source::kSeed),
      bytes(Source::kDirect, Source::kDirectResend), bytes(Source::kDr, Source::kDrResend), total, share(p2p),
      share(pcdn));
  LOG_INFO("[task] taskid:%u p2p speed:%u, pcdn speed:%u, http speed:%u, zhilian speed:%u, dr speed:%u", taskId(),
           speed(Source::kP2p), speed(Source::kPcdn), speed(Source::kHttp), speed(Source::kDirect), speed(Source::kDr));
}

}  // namespace kelt_pcdn::main_access
