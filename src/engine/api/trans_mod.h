#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "base/critical_section.h"
#include "engine/pcdn_sdk_callback.h"
#include "engine/state/config_key.h"
#include "engine/state/sdk_init_param.h"
#include "engine/state/task_description.h"
#include "stats/stat_keys.h"

namespace kelt_pcdn::main_access {

class CallReqHandler;

// The API layer between the engine objects and the core. It starts and stops the core, checks and
// numbers tasks, knows who receives each task's events, and posts all else to "pcdn_main" without
// waiting for it.
//
// Lock order: the engine lock, then the task map's lock. "pcdn_main", "pcdn_udp" and "pcdn_http"
// must never wait for the host, so they keep to the operations that take no engine lock.
class TransMod final : public CallbackRouter {
 public:
  // Starts the core unless it runs already. False when it could not; nothing is left behind then.
  static bool createAndInit(const SdkInitParam& param);
  // Joins the engine's threads: the caller must not hold the engine lock.
  static void unitAndDestroy();
  // Null when there is none. It outlives the engine's threads; any other thread must hold the
  // engine lock while it uses the API layer.
  static TransMod* instance();

  // These take the engine lock, and post nothing once the core is stopping.

  // Answers the task's id, a new one for a `presetTaskId` of 0, or kInvalidTaskId. `callback` must
  // last until the core has stopped.
  uint32_t startTask(const std::shared_ptr<TaskDescription>& task, IPcdnSdkCallBack* callback,
                     uint32_t presetTaskId = 0);
  // `extOption` is null, a reason, or "stopReason=<reason>" among pairs joined by '&'.
  void stopTask(uint32_t taskId, const char* extOption);
  void setPause(bool paused);
  void triggerDownload();
  void onNetworkStateChannge(PcdnNetworkState state);
  // These two answer 0, or -1 when they could not post.
  int setEnableP2P(bool enable);
  int SetTaskOption(uint32_t taskId, int key, int value);
  int startNotifyProgress(uint32_t taskId, uint32_t intervalMs);
  // -1 and EINVAL for a null text.
  int setSdkOption(const char* key, const char* value);
  // Ignores 0.
  void setMaxRunTaskNum(uint32_t limit);

  // These take no engine lock. The static ones do nothing, or answer the fallback, without a core.

  static void addGlobalStat(GlobalStat key, uint64_t value);
  static void setGlobalStat(GlobalStat key, uint64_t value);
  static void addTaskStat(uint32_t taskId, TaskStat key, uint64_t value);
  static void setTaskStat(uint32_t taskId, TaskStat key, uint64_t value);
  // Only the keys that the engine objects need are answered; any other gives the fallback.
  static bool getBoolConfig(ConfigKey key, bool fallback);
  static uint32_t getIntConfig(ConfigKey key, uint32_t fallback);
  static uint32_t getVersion();

  bool isPaused() const override { return paused_; }
  IPcdnSdkCallBack* getTaskCallback(uint32_t taskId) const override;
  void eraseTask(uint32_t taskId) override;
  bool hasTask(uint32_t taskId) const { return getTaskCallback(taskId) != nullptr; }
  // Writes nothing for an unknown task.
  void getTaskInfo(uint32_t taskId, std::span<char> buffer) const;
  void updateTaskDownStrategy(uint32_t taskId, bool urgent);

 private:
  struct TaskItem {
    IPcdnSdkCallBack* callback = nullptr;
    bool isHttpUrgentDown = false;
    bool lastUpdate = false;  // the strategy was changed
  };

  TransMod() = default;

  bool initSdk(const SdkInitParam& param);
  void unitSdk();
  bool hasRoomForTask() const;
  uint32_t genTaskId();
  template <typename Post>
  int forward(Post post);

  // Under the engine lock.
  CallReqHandler* requests_ = nullptr;  // null unless the core is active
  uint32_t next_task_id_ = 1;
  uint32_t max_run_task_num_ = 500;

  std::atomic<bool> paused_{false};

  mutable CriticalSection tasks_lock_;
  std::unordered_map<uint32_t, TaskItem> tasks_;
};

}  // namespace kelt_pcdn::main_access
