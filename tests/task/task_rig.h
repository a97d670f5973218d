#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/callbacker.h"
#include "engine/state/config_mgr.h"
#include "engine/state/http_stats.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/peer_events.h"
#include "stats/stats_registry.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "task/base_task.h"
#include "task/cache/cache_mgr.h"
#include "task/task_mgr.h"

namespace kelt_pcdn::main_access {

// What a host has been told of one task.
struct Heard {
  std::map<uint64_t, std::string> blocks;
  std::vector<uint64_t> fileSizes;
  std::vector<uint64_t> cacheOffsets;
  std::vector<uint64_t> progress;
  std::vector<http_client::Headers> headers;
  std::vector<uint32_t> errors;
  std::vector<std::string> completions;
};

// Stands where the API layer and the host do, but forgets no task, so that a second result shows.
class RecordingHost final : public CallbackRouter, public IPcdnSdkCallBack {
 public:
  Heard heard(uint32_t taskId) {
    const std::lock_guard guard(mutex_);
    return heard_[taskId];
  }

  std::atomic<bool> paused{false};
  std::atomic<int> netStatePolls{0};

 private:
  bool isPaused() const override { return paused; }
  IPcdnSdkCallBack* getTaskCallback(uint32_t) const override { return const_cast<RecordingHost*>(this); }
  void eraseTask(uint32_t) override {}

  void onFileSize(uint32_t id, uint64_t size) override { note(id, &Heard::fileSizes, size); }
  void onCacheOffset(uint32_t id, uint64_t offset) override { note(id, &Heard::cacheOffsets, offset); }
  void onHeaders(uint32_t id, const http_client::Headers& headers) override { note(id, &Heard::headers, headers); }
  void onProgress(uint32_t id, uint64_t, uint64_t done, uint64_t) override { note(id, &Heard::progress, done); }
  void onComplete(uint32_t id, const std::string& stat) override { note(id, &Heard::completions, stat); }
  void onError(uint32_t id, uint32_t code, const std::string&) override { note(id, &Heard::errors, code); }
  void onGetNetState() override { ++netStatePolls; }
  void onData(uint32_t id, uint64_t offset, std::string_view data, DataSource) override {
    const std::lock_guard guard(mutex_);
    EXPECT_TRUE(heard_[id].blocks.emplace(offset, data).second) << "a second block at " << offset;
  }

  template <typename Value>
  void note(uint32_t id, std::vector<Value> Heard::*list, const Value& value) {
    const std::lock_guard guard(mutex_);
    (heard_[id].*list).push_back(value);
  }

  std::mutex mutex_;
  std::map<uint32_t, Heard> heard_;
};

// A task manager among its real collaborators, with no network and no tick of its own. Peers are switched off unless a
// test pushes the switch, so a test can play the entry's part. Each helper returns when all it caused has reached the
// host.
class TaskRig : public testing::Test {
 protected:
  static constexpr uint64_t kOpenEnd = kUnset64;

  TaskRig();
  ~TaskRig() override;

  // Runs `step` on the engine thread.
  void run(const std::function<void()>& step);
  void push(ConfigKey key, int32_t value);
  // The engine's tick, `count` times and 50 ms apart on the frozen clock.
  void tick(int count = 1);

  TaskReqInfo request(uint64_t first, uint64_t last, const std::string& url = "http://cdn.test/movie.mp4");
  uint32_t add(const TaskReqInfo& request);
  uint32_t add(uint64_t first, uint64_t last) { return add(request(first, last)); }
  // Hands the task the resource's true bytes, as an edge node's.
  void deliver(uint32_t taskId, uint64_t offset, size_t length);
  // The tracker's word on the size of the resource that the task is after.
  void trackerTellsSize(uint32_t taskId, uint64_t size);

  BaseTask& task(uint32_t taskId) { return *mgr_->getTask(taskId); }
  bool isAlive(uint32_t taskId) {
    return thread_.call([&] { return mgr_->getTask(taskId) != nullptr; });
  }
  Heard heard(uint32_t taskId) { return host_.heard(taskId); }
  TotalStatsMgr& stats() { return stats_->current(); }

  platform::ManualClock clock_{platform::ManualClock::Mode::kFrozen};
  test::TempDir dir_;
  test::RunningThread thread_{"pcdn_main"};
  RecordingHost host_;
  SdkInfo info_;
  HttpStats http_stats_;
  EventHandler node_manager_;
  std::vector<FetchPeerNodeEvent> fetches_;
  std::optional<ConfigMgr> config_;
  std::optional<StatsRegistry> stats_;
  std::optional<Callbacker> callbacker_;
  std::optional<ResChannelMgr> channels_;
  std::optional<CacheMgr> cache_;
  std::optional<TaskMgr> mgr_;

 private:
  uint32_t last_task_id_ = 0;
};

}  // namespace kelt_pcdn::main_access
