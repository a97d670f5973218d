#include "resbuffer/apk/pcdn_apk_sdk_callback.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "engine/api/trans_mod.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "resbuffer/apk/pcdn_apk_sdk.h"
#include "task/task_error.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kDetailMask = 0xFFFF;
constexpr uint32_t kTransportClasses = 0x20000;  // The bit that the HTTP, TLS and seed classes share.
constexpr uint32_t kHostTransportError1 = 0x20002;
constexpr uint32_t kHostClientPeerError = 0x30008;

bool isOfClass(uint32_t code, TaskErrorClass errorClass) {
  const auto bits = static_cast<uint32_t>(errorClass);
  return (code & bits) == bits;
}

// Another attempt may well succeed, so the host is left to decide.
bool leavesTaskWaiting(uint32_t code) {
  return isOfClass(code, TaskErrorClass::kTls) || isOfClass(code, TaskErrorClass::kP2pNode) ||
         isOfClass(code, TaskErrorClass::kPcdnNode);
}

void countStore(uint32_t start, uint32_t end) {
  if (!isTimeAfter(end, start)) return;
  TransMod::addGlobalStat(GlobalStat::kPieceStoreMs, end - start);
  TransMod::addGlobalStat(GlobalStat::kPieceStores, 1);
  TransMod::setGlobalStat(GlobalStat::kMaxPieceStoreMs, end - start);
}

}  // namespace

uint32_t mapApkErrorCode(uint32_t code) {
  const uint32_t detail = code & kDetailMask;
  if (isOfClass(code, TaskErrorClass::kTask)) {
    const uint32_t taskError = errorCode(TaskErrorClass::kTask, detail);
    return taskError == errorCode(TaskError::kNoDataTimeout) ? orvane::kErrorTimeout : taskError;
  }
  if (isOfClass(code, TaskErrorClass::kP2pNode)) return kHostClientPeerError;
  if ((code & kTransportClasses) != 0) return detail == 1 ? kHostTransportError1 : kTransportClasses | detail;
  return code;
}

template <typename Handler>
void PcdnApkSdkCallBack::withTask(uint32_t innerId, Handler handler) {
  const EngineGate::Pass pass(engine_.gate_);
  if (!pass.admitsCallback()) return;
  if (ApkTaskRecord* task = engine_.findByInnerId(innerId)) handler(*task);
}

void PcdnApkSdkCallBack::onFileSize(uint32_t innerId, uint64_t fileSize) {
  withTask(innerId, [&](ApkTaskRecord& task) { takeFileSize(task, fileSize); });
}

// False when the record is gone.
bool PcdnApkSdkCallBack::takeFileSize(ApkTaskRecord& task, uint64_t fileSize) {
  if (const ResBufferResult result = task.buffer->updateResBuffer(fileSize); !result.ok()) {
    LOG_ERROR("Task %u update res buffer failed!", task.outerId);
    engine_.failOnBuffer(task, result.code);
    return false;
  }
  if (task.buffer->fileSize() != fileSize) {
    failChangedFile(task);
    return false;
  }
  engine_.requestVerification(task);
  return reportSizeOnce(task);
}

// To go on would mix two versions of the file.
void PcdnApkSdkCallBack::failChangedFile(ApkTaskRecord& task) {
  task.buffer->process_piece_not_equal();
  engine_.failOnBuffer(task, orvane::kErrorFileChanged);
}

// False when the host answered by stopping the task: the record is gone then.
bool PcdnApkSdkCallBack::reportSizeOnce(ApkTaskRecord& task) {
  if (std::exchange(task.sizeReported, true)) return true;
  const uint32_t outerId = task.outerId;
  engine_.host_->onFileSize(outerId, task.buffer->fileSize());
  return engine_.findTask(outerId) != nullptr;
}

void PcdnApkSdkCallBack::onData(uint32_t innerId, uint64_t offset, std::string_view data, DataSource /*source*/) {
  withTask(innerId, [&](ApkTaskRecord& task) {
    // A bit of the index stands for a whole piece, so nothing else may set one.
    const PieceGeometry& geometry = task.buffer->geometry();
    if (offset >= geometry.fileSize || offset % geometry.pieceSize != 0) return;
    const auto piece = static_cast<uint32_t>(offset / geometry.pieceSize);
    if (data.size() != geometry.pieceLength(piece)) return;

    if (!task.passesVerification(piece, data)) {
      // It stays missing, and so a later range asks for it again.
      LOG_ERROR("verify piece failed, no:%u", piece);
      TransMod::addGlobalStat(GlobalStat::kPieceCheckFailures, 1);
    } else if (reportSizeOnce(task)) {
      store(task, piece, data);
    }
  });
}

void PcdnApkSdkCallBack::store(ApkTaskRecord& task, uint32_t piece, std::string_view data) {
  NormalResBuffer& buffer = *task.buffer;
  const uint32_t start = nowMs();
  const ResBufferResult result = buffer.PutData(data, buffer.geometry().pieceOffset(piece));
  if (result.ok()) {
    buffer.updateBitmapPiece(piece);
    buffer.updateOffsetInfo();
    task.hasNewPiece = true;
    countStore(start, nowMs());
  } else if (result.fatal) {
    LOG_ERROR("Task %u write piece failed, no:%u", task.outerId, piece);
    engine_.failOnBuffer(task, result.code);
  }
}

void PcdnApkSdkCallBack::onProgress(uint32_t innerId, uint64_t /*total*/, uint64_t downloaded, uint64_t /*extra*/) {
  withTask(innerId, [&](ApkTaskRecord& task) {
    speed_.add(downloaded - std::min(downloaded, task.innerBytes), nowMs());
    task.innerBytes = downloaded;
    const NormalResBuffer& buffer = *task.buffer;
    engine_.host_->onProgress(task.outerId, buffer.fileSize(), buffer.downloadedSize(), buffer.fileSize());
  });
}

void PcdnApkSdkCallBack::onComplete(uint32_t innerId, const std::string& /*stat*/) {
  LOG_INFO("inner task :%u complete!", innerId);
  withTask(innerId, [&](ApkTaskRecord& task) {
    engine_.forgetInnerTask(task);
    // The core tells no size of 0: a file that it has brought whole without a byte or a size is empty.
    const bool isEmpty = !task.buffer->isInited() && task.innerBytes == 0;
    if (isEmpty && !takeFileSize(task, 0)) return;
    engine_.continueTask(task);
  });
}

void PcdnApkSdkCallBack::onError(uint32_t innerId, uint32_t code, const std::string& /*stat*/) {
  const EngineGate::Pass pass(engine_.gate_);
  if (!pass.admitsCallback()) return;  // One that raced the uninitialisation must not outlive it.
  last_error_ = code;                  // Also for a task that has ended.
  ApkTaskRecord* task = engine_.findByInnerId(innerId);
  if (task == nullptr) return;

  LOG_INFO("onError, task id:%u, code:%u", innerId, code);
  if (code == errorCode(TaskErrorClass::kHttp, errorCode(RangeError::kBeyondFileSize))) {
    failChangedFile(*task);  // It has shrunk so far that the core fails before it tells the new size.
  } else if (leavesTaskWaiting(code)) {
    // Only a TLS error leaves the inner task running, with nobody to hear of it.
    if (isOfClass(code, TaskErrorClass::kTls)) engine_.stopInnerTask(*task, nullptr);
    engine_.forgetInnerTask(*task);
    engine_.reportError(task->outerId, mapApkErrorCode(code));
  } else {
    engine_.stopAndReport(*task, mapApkErrorCode(code));
  }
}

void PcdnApkSdkCallBack::onGetNetState() {
  const EngineGate::Pass api(engine_.gate_);
  if (!api.admitsCallback()) return;
  const auto state = networkStateFromHost(static_cast<uint32_t>(engine_.host_->getNetState()));
  if (state == TransMgr::instance()->getSdkInfo().getNetworkType()) return;
  api->onNetworkStateChannge(state);
  engine_.work_.post([&engine = engine_] { engine.restartTask(); });
}

}  // namespace kelt_pcdn::main_access
