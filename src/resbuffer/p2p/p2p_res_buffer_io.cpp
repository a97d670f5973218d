// The requests of a buffer. Each posts one turn to the thread, and a turn serves the front of its queue.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "engine/api/trans_mod.h"
#include "resbuffer/p2p/p2p_res_buffer.h"
#include "resbuffer/perf_checker.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr int kAttempts = 4;
constexpr uint32_t kReadChunk = 256 * 1024;
constexpr uint32_t kSlowWriteMs = 50;
constexpr uint32_t kSlowReadMs = 10;

bool wouldBlock(const ResBufferResult& result) { return result.code == (ResBufferResult::kFileError | EAGAIN); }

// `operation` is told which attempt it is, from 1.
template <typename Operation>
ResBufferResult withRetries(const Operation& operation) {
  for (int attempt = 1;; ++attempt) {
    ResBufferResult result = operation(attempt);
    if (result.ok() || wouldBlock(result) || attempt == kAttempts) return result;
  }
}

}  // namespace

void P2PResBuffer::postWrite(std::string_view data, uint64_t offset, uint64_t taskId, uint32_t extra) {
  onIoRequest(write_queue_, {taskId, WriteReq{std::string(data), offset, extra}});
}

void P2PResBuffer::postRead(uint64_t offset, uint32_t length, uint64_t taskId) {
  onIoRequest(read_queue_, {taskId, ReadReq{offset, length}});
}

void P2PResBuffer::postFileCheck(uint64_t taskId) { onIoRequest(write_queue_, {taskId, FileCheckReq{}}); }

void P2PResBuffer::onIoRequest(Queue& queue, BaseIOReq request) {
  queue.push_back(std::move(request));
  work_.post([this, &queue] { handleIoEvent(queue); });
}

void P2PResBuffer::removeTasks(const std::set<uint64_t>& ids) {
  LOG_DEBUG("[P2PResBuffer] handleIoEvent res_id:%s remove_task_size:%zu", res_info_->resid(), ids.size());
  for (Queue* queue : {&write_queue_, &read_queue_}) {
    std::erase_if(*queue, [&](const BaseIOReq& request) { return ids.contains(request.taskId); });
  }
}

void P2PResBuffer::cancelAllRequests() {
  inited_ = false;  // A callback may answer its bad news with another request.
  for (Queue* queue : {&write_queue_, &read_queue_}) {
    for (const BaseIOReq& request : std::exchange(*queue, {})) reportDropped(request);
  }
}

void P2PResBuffer::reportDropped(const BaseIOReq& request) {
  if (std::holds_alternative<WriteReq>(request.work)) {
    callback_.writeCallback(request.taskId, 0, IoCode::kDropped);
  } else if (std::holds_alternative<ReadReq>(request.work)) {
    callback_.readCallback(request.taskId, {}, IoCode::kDropped);
  } else {
    callback_.checkCompleteCallback(request.taskId, false, IoCode::kDropped);
  }
}

void P2PResBuffer::handleIoEvent(Queue& queue) {
  std::unique_lock lock(lock_);
  if (queue.empty()) return;  // The request was removed.
  BaseIOReq request = std::move(queue.front());
  queue.pop_front();
  lock.unlock();

  Outcome outcome{};
  if (const auto* write = std::get_if<WriteReq>(&request.work)) {
    outcome = handleWriteReq(request.taskId, *write);
  } else if (auto* read = std::get_if<ReadReq>(&request.work)) {
    outcome = handleReadReq(request.taskId, *read);
  } else {
    outcome = handleFileCheckReq(request.taskId);
  }
  if (outcome == Outcome::kWouldBlock) park(queue, std::move(request));
}

// The request keeps its place, and gets another turn when the file is ready.
void P2PResBuffer::park(Queue& queue, BaseIOReq request) {
  const AutoLock lock(lock_);
  queue.push_front(std::move(request));
  const auto resume = [this, &queue] { handleIoEvent(queue); };
  if (&queue == &write_queue_) {
    work_.whenWritable(file_.handle(), resume);
  } else {
    work_.whenReadable(file_.handle(), resume);
  }
}

P2PResBuffer::Outcome P2PResBuffer::handleWriteReq(uint64_t taskId, const WriteReq& request) {
  const ResBufferResult result = withRetries([&](int attempt) {
    if (attempt > 1) LOG_ERROR("[ResBuffer] write error, retry");
    return PutData(request.data, request.offset);
  });
  if (wouldBlock(result)) return Outcome::kWouldBlock;
  if (!result.ok()) {
    callback_.writeCallback(taskId, request.data.size(), IoCode::kFailed);
    return Outcome::kAnswered;
  }

  {
    // Before the callback: whoever hears of the write may read the bytes at once.
    const AutoLock lock(lock_);
    written_bytes_ += request.data.size();
    window_.markWritten({request.offset, request.offset + request.data.size() - 1}, *res_info_);
  }
  callback_.writeCallback(taskId, 0, IoCode::kDone);
  return Outcome::kAnswered;
}

P2PResBuffer::Outcome P2PResBuffer::handleReadReq(uint64_t taskId, ReadReq& request) {
  std::string chunk;
  while (request.length > 0) {
    const uint32_t length = std::min(request.length, kReadChunk);
    chunk.resize(length);
    const ResBufferResult result = withRetries([&](int /*attempt*/) { return GetData(chunk, request.offset); });
    if (wouldBlock(result)) return Outcome::kWouldBlock;
    if (!result.ok()) {
      callback_.readCallback(taskId, {}, IoCode::kFailed);
      break;
    }
    request.offset += length;
    request.length -= length;
    callback_.readCallback(taskId, chunk, request.length == 0 ? IoCode::kDone : IoCode::kMore);
  }
  return Outcome::kAnswered;
}

// Only this thread changes a window that is in place, so it may look without the lock.
P2PResBuffer::Outcome P2PResBuffer::handleFileCheckReq(uint64_t taskId) {
  const bool complete = window_.isComplete();
  if (!complete) window_.bitmap().print();
  callback_.checkCompleteCallback(taskId, complete, IoCode::kDone);
  return Outcome::kAnswered;
}

// Never by the file's name: a file that was deleted would come back with holes where the bitmap claims pieces.
ResBufferResult P2PResBuffer::PutData(std::string_view data, uint64_t offset) const {
  const PerfChecker timer("P2PResBuffer::PutData", kSlowWriteMs);
  const int error = file_.writeAt(offset - window_.span().start, data);
  if (error == 0) return {};
  LOG_ERROR("[P2PResBuffer] write error=%d,%s", error, platform::errorText(error));
  TransMod::addGlobalStat(GlobalStat::kResBufferWriteErrors, 1);
  return ResBufferResult::fileError(error);
}

ResBufferResult P2PResBuffer::GetData(std::span<char> buffer, uint64_t offset) const {
  const PerfChecker timer("P2PResBuffer::GetData", kSlowReadMs);
  const platform::IoResult read = file_.readAt(offset - window_.span().start, buffer);
  if (read.count == buffer.size()) return {};
  return ResBufferResult::fileError(read.error != 0 ? read.error : EIO);  // Someone has cut the file short.
}

}  // namespace kelt_pcdn::main_access
