#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/api/engine_gate.h"
#include "engine/api/pcdn_res_sdk_callback.h"
#include "pcdn/down_engine.h"
#include "task/data_verify_mgr.h"

namespace kelt_pcdn::main_access {

// The engine object that the library exports; include/pcdn/down_engine.h is its manual. It runs on
// the host's threads, and everything in it that is not atomic is under the engine lock.
class PcdnResSdk final : public orvane_pcdn::IDownEngine {
 public:
  bool InitDownEngine(const HostInitParam* param) override;
  uint32_t Reserved2(uint32_t /*unused*/) override { return 0; }
  bool SetCallbacks(const HostCallbacks* callbacks) override;
  bool UnitDownEngine() override;
  uint64_t StartTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd, void* userData) override;
  bool StopTask(uint64_t taskId) override;
  bool StopAllTasks() override;
  bool Pause() override;
  bool Resume() override;
  float GetShareRatio() override;
  double GetSpeed() override { return 0; }
  int GetLastErrorCode() override { return static_cast<int>(last_error_.load()); }
  void SetEnableP2P(bool enable) override;
  void Reserved14(uint32_t /*unused*/) override {}
  void Reserved15(uint32_t /*unused*/) override {}

  void setHostContext(void* context) { host_context_ = context; }
  // Uninitialises a running engine. False from inside a callback, whose caller still needs it.
  bool prepareForDeletion();
  // Fails every task with the code of a network switch, so that the host starts it again.
  void restartTask();

  // What the callback queue calls for this engine's tasks.
  IPcdnSdkCallBack& callbackAdapter() { return adapter_; }

 private:
  friend class PcdnResSdkCallBack;

  struct ResTaskInfo {
    uint64_t outerId = 0;
    std::string url;
    void* userData = nullptr;
    std::shared_ptr<DataVerify> verification;  // only for a large file
  };

  struct DeliveredBytes {
    uint64_t total = 0;
    uint64_t fromClients = 0;
    uint64_t fromEdgeNodes = 0;
  };

  uint64_t startTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd, void* userData);
  bool innerStopTask(uint64_t outerId, const char* reason);
  void stopEveryTask(const char* reason);
  // The record is good only until the host is called, which may stop any task.
  ResTaskInfo* findTask(uint32_t innerId);
  void removeTask(uint32_t innerId);
  void windDown();

  EngineGate gate_;
  PcdnResSdkCallBack adapter_{*this};
  std::atomic<void*> host_context_{nullptr};
  std::atomic<uint32_t> last_error_{0};

  HostCallbacks host_{};
  uint64_t last_outer_id_ = 0;
  std::unordered_map<uint32_t, ResTaskInfo> tasks_;   // by inner id
  std::unordered_map<uint64_t, uint32_t> inner_ids_;  // by outer id
  DeliveredBytes delivered_;
  DataVerifyMgr verify_mgr_;
};

}  // namespace kelt_pcdn::main_access
