/*
 * Matches task events to the engine's record of the task and passes them on to the host function
 * registered for them, if there is one. Each event first takes a gate pass, and is dropped when
 * the gate admits no callback or the task has no record. Completion and error also end the task's
 * record, and the data handler feeds the engine's count of delivered bytes.
 */
#include "engine/api/pcdn_res_sdk_callback.h"

#include "base/log.h"
#include "base/url.h"
#include "engine/api/host_error.h"
#include "engine/api/pcdn_res_sdk.h"
#include "engine/api/trans_mod.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"

namespace kelt_pcdn::main_access {

namespace {

// Joins the headers as name:'value' pairs with '&' between them: A of 1 and B of 2 give
// A:'1'&B:'2'. No headers give an empty text.
std::string headerText(const http_client::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (!text.empty()) text += '&';
    text.append(name).append(":'").append(value).append("'");
  }
  return text;
}

}  // namespace

// A handler must not touch the record once it has called the host, which may have stopped the task.
template <typename Handler>
void PcdnResSdkCallBack::withTask(uint32_t taskId, Handler handler) {
  const EngineGate::Pass pass(engine_.gate_);
  if (!pass.admitsCallback()) return;
  if (PcdnResSdk::ResTaskInfo* task = engine_.findTask(taskId)) handler(*task);
}

void PcdnResSdkCallBack::onFileSize(uint32_t taskId, uint64_t fileSize) {
  withTask(taskId, [&](auto& task) {
    // A file of exactly the limit gets no verification, only a larger one.
    if (fileSize > TransMod::getIntConfig(ConfigKey::kVerifyMinFileSize, kDefaultVerifyMinFileSize)) {
      task.verification = engine_.verify_mgr_.NewDataVerify(GetFileNameFromUrl(task.url));
    }
  });
}

void PcdnResSdkCallBack::onHeaders(uint32_t taskId, const http_client::Headers& headers) {
  withTask(taskId, [&](const auto& task) {
    if (const auto notify = engine_.host_.onHeaders) {
      notify(headerText(headers).c_str(), task.userData);
    }
  });
}

void PcdnResSdkCallBack::onData(uint32_t taskId, uint64_t offset, std::string_view data, DataSource source) {
  withTask(taskId, [&](const auto& task) {
    if (const auto notify = engine_.host_.onData) {
      notify(task.outerId, data.data(), offset, data.size(), task.userData);
    }
    // The counters belong to the engine, not to the task's record, so they may be touched after
    // the host call. Bytes from any other source count only in the total.
    PcdnResSdk::DeliveredBytes& delivered = engine_.delivered_;
    delivered.total += data.size();
    if (source == DataSource::kClientPeer) delivered.fromClients += data.size();
    if (source == DataSource::kEdgeNode) delivered.fromEdgeNodes += data.size();
  });
}

void PcdnResSdkCallBack::onComplete(uint32_t taskId, const std::string& /*stat*/) {
  withTask(taskId, [&](const auto& task) {
    LOG_INFO("inner task :%u complete!", taskId);
    // Copied because removeTask drops the record that holds them. As the record goes first, a host
    // that calls the engine from its callback finds the task already gone.
    const uint64_t outerId = task.outerId;
    void* const userData = task.userData;
    engine_.removeTask(taskId);
    if (const auto notify = engine_.host_.onComplete) notify(outerId, userData);
  });
}

void PcdnResSdkCallBack::onError(uint32_t taskId, uint32_t code, const std::string& /*stat*/) {
  const EngineGate::Pass pass(engine_.gate_);
  if (!pass.admitsCallback()) return;
  // Stored before the lookup, so the error of an unknown task is remembered too. This is the raw
  // code, while the host's callback gets the mapped one.
  engine_.last_error_ = code;
  withTask(taskId, [&](const auto& task) {
    // Copied because the stop below comes after the host call, when the record may be gone.
    const uint64_t outerId = task.outerId;
    if (const auto notify = engine_.host_.onError) {
      notify(outerId, mapErrorCode(code), task.userData);
    }
    LOG_INFO("onError, task id:%u, code:%u", taskId, code);
    TransMod::addGlobalStat(GlobalStat::kHostErrors, 1);
    engine_.innerStopTask(outerId, formatText("stopReason=onerrorcode %u", code).c_str());
  });
}

void PcdnResSdkCallBack::onGetNetState() {
  const EngineGate::Pass api(engine_.gate_);
  if (!api.admitsCallback() || engine_.host_.getNetState == nullptr) return;
  const auto state = networkStateFromHost(static_cast<uint32_t>(engine_.host_.getNetState()));
  // Only a state that differs from the core's is forwarded.
  if (state != TransMgr::instance()->getSdkInfo().getNetworkType()) {
    api->onNetworkStateChannge(state);
  }
}

}  // namespace kelt_pcdn::main_access
