#include "engine/callbacker.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "engine/callback_events.h"
#include "engine/state/server_config.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kLoopIntervalMs = 1000;
constexpr uint32_t kNoLimit = 0;
constexpr uint32_t kMinQueueLimit = 1024;

template <typename Event>
std::unique_ptr<Event> eventFor(uint32_t taskId) {
  auto event = std::make_unique<Event>();
  event->taskId = taskId;
  return event;
}

}  // namespace

Callbacker::Callbacker(CallbackRouter& router, const ServerConfig& config, StatsRegistry& stats)
    : XThread("pcdn_callback", kLoopIntervalMs), router_(router), config_(config), stats_(stats) {}

Callbacker::~Callbacker() { stopThread(); }

void Callbacker::onFileSize(uint32_t taskId, uint64_t size) {
  auto event = eventFor<CallBackOnFileSize>(taskId);
  event->fileSize = size;
  pushEvent(std::move(event));
}

void Callbacker::onCacheOffset(uint32_t taskId, uint64_t offset) {
  auto event = eventFor<CallBackOnCacheOffset>(taskId);
  event->offset = offset;
  pushEvent(std::move(event));
}

void Callbacker::onHeaders(uint32_t taskId, const http_client::Headers& headers) {
  auto event = eventFor<CallBackOnHeaders>(taskId);
  event->headers = headers;
  pushEvent(std::move(event));
}

void Callbacker::onData(uint32_t taskId, uint64_t offset, std::string&& block, DataSource source) {
  if (IsQueueTooBig()) {
    stats_.current().addStat(GlobalStat::kCallbackQueueOverflows, 1);
    LOG_ERROR("[callBack] callback queue is oversize, curqueuelen %lu  maxqueuelen %lu", getQueueLen(), queueLimit());
  }
  auto event = eventFor<CallBackOnData>(taskId);
  event->offset = offset;
  event->data = std::move(block);
  event->source = source;
  pushEvent(std::move(event));
}

void Callbacker::onProgress(uint32_t taskId, uint64_t total, uint64_t downloaded, uint64_t extra) {
  if (IsQueueTooBig()) {
    stats_.current().addStat(GlobalStat::kCallbackQueueOverflows, 1);
    return;
  }
  auto event = eventFor<CallBackOnProgress>(taskId);
  event->total = total;
  event->downloaded = downloaded;
  event->extra = extra;
  pushEvent(std::move(event));
}

void Callbacker::onComplete(uint32_t taskId, const std::string& stat) {
  auto event = eventFor<CallBackOnComplete>(taskId);
  event->stat = stat;
  pushEvent(std::move(event));
}

void Callbacker::onError(uint32_t taskId, uint32_t code, const std::string& stat) {
  auto event = eventFor<CallBackOnError>(taskId);
  event->code = code;
  event->stat = stat;
  pushEvent(std::move(event));
}

void Callbacker::onGetNetState(uint32_t taskId) { pushEvent(eventFor<CallBackOnGetNetState>(taskId)); }

uint32_t Callbacker::queueLimit() const {
  const uint32_t limit = config_.GetConfig(ConfigKey::kCallbackQueueLimit);
  return limit == kNoLimit ? kNoLimit : std::max(limit, kMinQueueLimit);
}

bool Callbacker::IsQueueTooBig() const {
  const uint32_t limit = queueLimit();
  const uint32_t length = getQueueLen();
  if (limit == kNoLimit || length <= limit) return false;
  LOG_ERROR("[callBack] callback queue max len(%lu) > maxqueuelen(%lu)", length, limit);
  return true;
}

void Callbacker::clearQueue() {
  AutoLock guard(lock_);
  queue_len_ -= static_cast<uint32_t>(pending_.size());
  pending_.clear();
}

void Callbacker::pushEvent(std::unique_ptr<CallbackBaseEvent> event) {
  bool wasEmpty = false;
  {
    AutoLock guard(lock_);
    wasEmpty = pending_.empty();
    pending_.push_back(std::move(event));
    ++queue_len_;
  }
  if (wasEmpty) wakeUp();
}

std::unique_ptr<CallbackBaseEvent> Callbacker::popEvent() {
  AutoLock guard(lock_);
  if (pending_.empty() || isPaused()) return nullptr;
  auto event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

void Callbacker::onThreadRun(uint32_t /*now*/) { processQueue(); }

// One event at a time, so that a pause or a stop leaves the rest where it is, in order.
void Callbacker::processQueue() {
  while (!isStopped()) {
    const auto event = popEvent();
    if (!event) return;
    notifyCallbackEvent(*event);
    --queue_len_;
  }
}

void Callbacker::notifyCallbackEvent(const CallbackBaseEvent& event) {
  IPcdnSdkCallBack* callback = router_.getTaskCallback(event.taskId);
  if (callback == nullptr) return;
  // A host at the task limit starts the next task from this very callback: its place must be free.
  if (event.endsTask()) router_.eraseTask(event.taskId);
  event.deliver(*callback);
}

}  // namespace kelt_pcdn::main_access
