#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/critical_section.h"
#include "base/xthread.h"
#include "engine/pcdn_sdk_callback.h"

namespace kelt_pcdn::main_access {

class ServerConfig;
class StatsRegistry;
struct CallbackBaseEvent;

// The one queue through which the engine talks to the host. "pcdn_main" queues events and never
// waits for the host; the queue's own thread, "pcdn_callback", delivers them in order. While the
// engine is paused they stay queued, and those of a task that was stopped are dropped.
class Callbacker final : public vexTrans::XThread {
 public:
  Callbacker(CallbackRouter& router, const ServerConfig& config, StatsRegistry& stats);
  ~Callbacker() override;

  void onFileSize(uint32_t taskId, uint64_t size);
  void onCacheOffset(uint32_t taskId, uint64_t offset);
  void onHeaders(uint32_t taskId, const http_client::Headers& headers);
  // Never dropped, however long the queue is. The host reads the very bytes that are moved in.
  void onData(uint32_t taskId, uint64_t offset, std::string&& block, DataSource source);
  // Dropped while the queue is over its limit.
  void onProgress(uint32_t taskId, uint64_t total, uint64_t downloaded, uint64_t extra);
  void onComplete(uint32_t taskId, const std::string& stat);
  void onError(uint32_t taskId, uint32_t code, const std::string& stat);
  void onGetNetState(uint32_t taskId);

  // Counts the event that is being delivered. Takes no lock.
  uint32_t getQueueLen() const { return queue_len_; }
  // True while the queue is over its limit.
  bool IsQueueTooBig() const;
  bool isPaused() const { return router_.isPaused(); }
  void clearQueue();

 private:
  void onThreadRun(uint32_t now) override;
  void processQueue();
  void pushEvent(std::unique_ptr<CallbackBaseEvent> event);
  std::unique_ptr<CallbackBaseEvent> popEvent();
  void notifyCallbackEvent(const CallbackBaseEvent& event);
  uint32_t queueLimit() const;

  CallbackRouter& router_;
  const ServerConfig& config_;
  StatsRegistry& stats_;

  CriticalSection lock_;  // never held while an event is delivered
  std::deque<std::unique_ptr<CallbackBaseEvent>> pending_;
  std::atomic<uint32_t> queue_len_{0};
};

}  // namespace kelt_pcdn::main_access
