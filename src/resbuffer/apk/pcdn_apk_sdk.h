#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/task_scope.h"
#include "engine/api/engine_gate.h"
#include "resbuffer/apk/apk_down_engine.h"
#include "resbuffer/apk/apk_task_record.h"
#include "resbuffer/apk/pcdn_apk_sdk_callback.h"
#include "task/data_verify_mgr.h"

namespace kelt_pcdn::main_access {

/// The whole-file engine; apk_down_engine.h is its manual. The host's threads register and stop tasks, "brennik_apk"
/// opens their files and watches over them, and "pcdn_callback" stores their pieces, all under the engine lock. Only
/// the flush and naming of a finished file runs without it, on "brennik_apk".
///
/// The host may start and stop any task from a callback. So a record is brought up to date, or erased, before the host
/// is called, and is not touched afterwards without being looked up again.
class PcdnApkSdk final : public orvane::IDownEngine {
 public:
  PcdnApkSdk();
  /// Not from a callback.
  ~PcdnApkSdk() override;

  bool Init(const orvane::InitParam* param, orvane::IDownEngineCallBack* callback) override;
  bool Uninit() override;
  uint64_t StartTask(const char* url, const char* savePath, bool resume) override;
  bool StopTask(uint64_t taskId) override;
  bool StopAllTasks() override;
  bool Pause() override;
  bool Resume() override;
  double GetSpeed() override { return static_cast<double>(adapter_.speed()); }
  int GetLastErrorCode() override { return static_cast<int>(adapter_.lastErrorCode()); }
  bool GetTaskInfo(uint64_t taskId, uint64_t* downloaded, uint64_t* total, uint64_t* fileSize) override;
  void SetEnableP2P(bool enable) override;
  void Reserved12() override {}
  void Reserved13() override {}

 private:
  friend class PcdnApkSdkCallBack;

  using Tasks = std::map<uint64_t, ApkTaskRecord>;  // By outer id.

  bool startWorkThread();
  void stopWorkThread();
  void repeat(uint32_t periodMs, void (PcdnApkSdk::*check)());
  void checkVerifyReady();
  void checkBitmap();
  void restartTask();

  uint64_t acceptTask(const std::string& url, const std::string& savePath, bool resume);
  bool isPathInUse(const std::string& savePath, const std::string& exceptByUrl) const;
  void startTask(uint32_t outerId);
  void startFromDisk(ApkTaskRecord& task);
  void requestVerification(ApkTaskRecord& task);
  bool generateTask(ApkTaskRecord& task);
  void allowPeersIfReady(const ApkTaskRecord& task);
  void continueTask(ApkTaskRecord& task);
  void scheduleRecheck();
  void recheckResumedPieces();

  void forgetInnerTask(ApkTaskRecord& task);
  void stopInnerTask(ApkTaskRecord& task, const char* option);
  void stopEveryTask();
  void reportError(uint32_t outerId, uint32_t code);
  // These erase the record, and then tell the host.
  void finishTask(ApkTaskRecord& task);
  void nameCompletedFile(uint32_t outerId, CompletedFile& file);
  void dropAndReport(ApkTaskRecord& task, uint32_t code);
  void stopAndReport(ApkTaskRecord& task, uint32_t code);
  void failOnBuffer(ApkTaskRecord& task, uint32_t code);

  ApkTaskRecord* findTask(uint64_t outerId);
  ApkTaskRecord* findByInnerId(uint32_t innerId);
  template <typename Visit>
  void forEachTask(Visit visit);

  EngineGate gate_;
  PcdnApkSdkCallBack adapter_{*this};
  orvane::IDownEngineCallBack* host_ = nullptr;  // Set whenever there is a task.
  uint32_t last_outer_id_ = 0;
  Tasks active_;
  Tasks paused_;
  std::unordered_map<uint32_t, uint32_t> outer_ids_;  // By inner id.
  DataVerifyMgr verify_mgr_;
  common::TaskId recheck_turn_ = common::kNoTask;

  std::mutex thread_lock_;  // Around starting and stopping the thread, which the engine lock must not be held for.
  bool thread_runs_ = false;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
