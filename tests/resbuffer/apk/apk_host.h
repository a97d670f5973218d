#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "resbuffer/apk/apk_down_engine.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kelt_pcdn::main_access {

/// A host of the whole-file engine. It records "size 1 100", "error 1 0x20003" and "complete 1", by task id.
class ApkHost final : public orvane::IDownEngineCallBack {
 public:
  using Events = std::vector<std::string>;
  using Reaction = std::function<void(const std::string& event)>;

  ~ApkHost() override { destroyApkEngine(); }

  bool init(uint32_t appId, const std::string& workDir) {
    orvane::InitParam param{.netState = 2, .appId = appId, .enableP2p = 1};
    workDir.copy(param.workDir, sizeof param.workDir - 1);
    log_path_ = workDir + "/zuk-pcdnvodsdk.txt.wlog";
    return engine_->Init(&param, this);
  }
  orvane::IDownEngine* operator->() const { return engine_; }

  /// Runs inside each callback that is recorded.
  void react(Reaction reaction) {
    const std::lock_guard guard(lock_);
    reaction_ = std::move(reaction);
  }

  Events events() const {
    const std::lock_guard guard(lock_);
    return events_;
  }
  bool has(std::string_view prefix) const {
    const Events all = events();
    return std::any_of(all.begin(), all.end(), [&](const std::string& event) { return event.starts_with(prefix); });
  }
  [[nodiscard]] testing::AssertionResult waitFor(std::string_view prefix) const {
    if (test::waitUntil([&] { return has(prefix); })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << testing::PrintToString(events());
  }
  bool hasLogged(std::string_view text) const { return test::readFile(log_path_).find(text) != std::string::npos; }

  uint64_t storedBytes(uint64_t taskId) const {
    uint64_t stored = 0;
    engine_->GetTaskInfo(taskId, &stored, nullptr, nullptr);
    return stored;
  }

  std::atomic<int> netState{2};
  std::atomic<uint64_t> progress{0};

 private:
  void onFileSize(uint64_t taskId, uint64_t size) override { record(formatText("size %u %u", taskId, size)); }
  void onError(uint64_t taskId, uint32_t code) override { record(formatText("error %u 0x%X", taskId, code)); }
  void onComplete(uint64_t taskId) override { record(formatText("complete %u", taskId)); }
  void onProgress(uint64_t /*taskId*/, uint64_t /*total*/, uint64_t downloaded, uint64_t /*size*/) override {
    progress = downloaded;
  }
  int getNetState() override { return netState; }

  void record(const std::string& event) {
    std::unique_lock guard(lock_);
    events_.push_back(event);
    const Reaction reaction = reaction_;
    guard.unlock();
    if (reaction) reaction(event);
  }

  orvane::IDownEngine* const engine_ = createApkEngine();
  std::string log_path_;
  mutable std::mutex lock_;
  Events events_;
  Reaction reaction_;
};

}  // namespace kelt_pcdn::main_access
