#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/event_bus.h"
#include "base/task_scope.h"
#include "engine/state/task_description.h"
#include "engine/state/task_req_info.h"
#include "stats/task_counters.h"
#include "stats/task_stat_info.h"
#include "task/cache/cache_types.h"
#include "task/downloader_callback.h"
#include "task/p2p_strategy.h"
#include "task/peer_counters.h"
#include "task/size_request_callback.h"
#include "task/task_context.h"
#include "task/task_error.h"
#include "task/task_flow_stat.h"

namespace kelt_pcdn::main_access {

class BaseEntry;
class ResChannel;
class TaskMgr;
struct ChannelInfo;

// One request of the host. It writes what its entry receives into the cache, decides when it is complete, turns
// failures into task errors and watches the data time-out. Starting, and the choice of entries, are left to
// OrvaneTaskBase. Lives on "pcdn_main".
//
// A task never removes itself: it tells its manager, which acts one turn later.
class BaseTask : public DownloaderCallback {
 public:
  enum class State : uint32_t { kCreated = 0, kAskingSize = 1, kDownloading = 3 };
  enum class FinishState : uint32_t {
    kNone = 0,
    kHttpFailed = 2,
    kSeedFailed = 3,
    kP2pFailed = 4,
    kPcdnFailed = 5,
    kStopped = 6,
    kComplete = 7,
  };

  BaseTask(const BaseTask&) = delete;
  BaseTask& operator=(const BaseTask&) = delete;
  ~BaseTask() override;

  // For the entries.
  void OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) override;
  void OnRangeFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) override;
  void OnRangeComplete(eDownloaderType type, uint64_t start, uint64_t end) override;
  void OnFileSize(uint64_t size) override;
  void OnEmptyResource() override;
  void OnHeaders(const http_client::Headers& headers) override;
  void OnTlsError(http_client::TlsErrno tlsErrno) override;
  virtual bool IsPcdnDisallowedAtStart() const { return false; }
  virtual bool IsPcdnDownloadAllowed() const { return false; }
  // Whether the size is known and `offset` lies behind it.
  bool isPastFileEnd(uint64_t offset) const { return fileSize() != kUnset64 && offset >= fileSize(); }
  // Fails the task, and answers true, when the file is known to end before the range does.
  bool failIfRangeBeyondFile();
  void sendEvent(const BaseEvent& event) { events_.Send(event); }
  void addCounter(TaskStat key, uint64_t value = 1) const { counters_.add(key, value); }
  template <class Value>
  void setFlow(FlowField field, const Value& value) const {
    counters_.current().setFlow(taskId(), field, value);
  }
  // The peer entry reports every change in the number of its running transfers, so that the engine's total is known
  // without a walk over all tasks.
  void setRealLinkNum(size_t runningTransfers);

  // For the task manager.
  virtual void Start() = 0;
  virtual void ReStart();
  void Stop(std::string_view reason);
  // Every engine tick.
  virtual void OnTimeout(uint32_t now);
  virtual bool SetTaskOption(uint32_t /*key*/, uint32_t /*value*/) { return false; }
  virtual bool GetTaskOption(uint32_t /*key*/, uint32_t& /*value*/) const { return false; }
  uint32_t GetRealLinkNum(bool isP2p) const { return isP2p ? 0 : real_link_num_; }
  virtual uint32_t GetLimitHttpLinkNum() const { return 0; }
  // Completes the task when every block is out. Otherwise has the entry start its next ranges, unless the host is
  // paused or behind with its callbacks.
  void innerDownload();
  void setNotifyProgress(uint32_t intervalMs);
  void setFinishState(FinishState state) { finish_state_ = state; }
  bool isSameRequest(const TaskReqInfo& request) const { return request.description == request_.description; }
  bool isCacheComplete() const;
  void reportStartStat() const;

  uint32_t taskId() const { return request_.taskId; }
  const TaskReqInfo& getTaskReqInfo() const { return request_; }
  const TaskDescription& description() const { return *request_.description; }
  const P2pStrategy& getP2pStrategy() const { return strategy_; }
  const TaskContext& context() const { return context_; }
  TaskMgr& taskMgr() const { return mgr_; }
  const TaskCounters& counters() const { return counters_; }
  const TaskFlowStat& flowStat() const { return flow_stat_; }
  PeerCounters& pcdnStats() { return pcdn_stats_; }
  PeerCounters& p2pStats() { return p2p_stats_; }
  EventSender& eventSender() { return events_; }
  State state() const { return state_; }
  FinishState finishState() const { return finish_state_; }
  uint32_t lastDataStamp() const { return last_data_stamp_; }
  // An open range whose size request has ended without a size, so that only the tracker can still tell it.
  bool isWaitingForSize() const;

 protected:
  BaseTask(TaskReqInfo request, TaskMgr& mgr);

  // Starts the download of a range whose ends are both known.
  virtual bool StartRangeTask() = 0;
  virtual void onCacheOffset() {}
  virtual void onFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId);

  void StartOpenRange();
  // Called as the task moves to its peers. A size request that the origin has not answered yet goes on, so that its
  // size is still compared; nothing else of it reaches the task.
  void keepSizeRequest();
  void notifyFileSize();
  // Counts the error and hands it to the manager.
  void fail(uint32_t code, std::string reason = {});
  void resetDataTimeout(uint32_t now);
  void beginWaitingForSize(uint32_t now);
  // kUnset64 until it is known.
  uint64_t fileSize() const { return static_cast<uint64_t>(description().fileSize); }
  std::shared_ptr<ResChannel> channel() const;
  // What the tracker has told of the resource's size; 0 while it has told nothing.
  uint64_t getFileSizeFromChannel() const;
  ChannelInfo channelInfo() const;

  TaskMgr& mgr_;
  const TaskContext& context_;
  TaskReqInfo request_;
  P2pStrategy strategy_;
  State state_ = State::kCreated;
  bool file_size_notified_ = false;
  // Before the entries, which report to it.
  SizeRequestCallback size_request_callback_{*this};
  std::shared_ptr<BaseEntry> head_entry_;
  // Takes over what peers failed to deliver. Without one, such a failure ends the task.
  std::shared_ptr<BaseEntry> resend_entry_;
  // The origin's size request, once the tracker's size has moved the task on before the origin answered.
  std::shared_ptr<BaseEntry> size_entry_;
  common::TaskScope work_;

 private:
  void onComplete(eDownloaderType type, uint64_t start, uint64_t end);
  void onTlsError(http_client::TlsErrno tlsErrno);
  void OnTaskComplete();
  void ResendRange(CacheRange range, uint32_t subCacheId, uint32_t code);
  void closeOpenRange(uint64_t lastByte);
  // Whether `size` differs from a size that the task already holds, from the origin or from the tracker.
  bool isSecondSize(uint64_t size) const;
  // Ends the task when `size` is a second one; true then.
  bool failOnSecondSize(uint64_t size);
  void failWholeRange(RangeError error);
  void failCacheWrite(CacheResult result, eDownloaderType type, const PacketDataPara& packet);
  void stopDownloader();
  void holdBack(uint32_t backlogLimit);
  void reportProgress(uint32_t now);
  void checkDataTimeout(uint32_t now);
  void takeDownloaderStat();
  std::string statText() const;

  void countReceived(eDownloaderType type, DataRecvType source, uint64_t length);
  void countCompletion(uint32_t cost, uint32_t realSpeed) const;
  void countUrgentCompletion(uint32_t cost) const;
  void logCompletion(uint32_t cost, uint32_t realSpeed) const;
  void logSources() const;

  EventSender events_;
  TaskCounters counters_;
  TaskStatInfo stat_info_;
  TaskFlowStat flow_stat_;
  PeerCounters p2p_stats_;
  PeerCounters pcdn_stats_;
  FinishState finish_state_ = FinishState::kNone;
  uint32_t real_link_num_ = 0;

  bool notify_progress_ = false;
  uint32_t progress_interval_ = 1000;
  uint32_t last_progress_stamp_ = 0;

  uint32_t last_data_stamp_;
  uint32_t ticks_without_data_ = 0;
  bool size_wait_begun_ = false;
  uint32_t skip_count_ = 0;
  bool headers_notified_ = false;
  bool cache_error_recorded_ = false;
  bool completed_ = false;
  // Once it has failed, a task hands the host nothing more, although its manager removes it one turn later.
  bool failed_ = false;
};

}  // namespace kelt_pcdn::main_access
