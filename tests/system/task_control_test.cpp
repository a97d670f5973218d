#include <atomic>
#include <vector>

#include "system/system_fixture.h"

namespace test {
namespace {

class TaskControl : public SystemFixture {
 protected:
  /// Endless tasks, each of which has had data.
  std::vector<Task*> startRunning(size_t count) {
    std::vector<Task*> tasks;
    while (tasks.size() < count) tasks.push_back(&start({.open = tasks.size() % 2 == 1}));
    for (const Task* task : tasks) EXPECT_TRUE(waitUntil([&] { return task->receivedBytes() > 0; }));
    return tasks;
  }
};

TEST_F(TaskControl, APauseHoldsBackCallbacksAndTransfersAndLosesNothing) {
  constexpr uint64_t kLength = 8 * kMiB;
  logIn({{ConfigKey::kCallbackBacklogLimit, 64}});  // Or all of it might be there before the first callback.
  const auto pauseOnce = [this, paused = false](uint64_t) mutable {
    if (!std::exchange(paused, true)) engine().Pause();
  };
  const Task& task = start({.last = kLength - 1, .hooks = {.onData = pauseOnce}});
  ASSERT_TRUE(waitUntil([&] { return task.receivedBytes() > 0; }));

  letTheEngineRun();
  EXPECT_EQ(task.receivedBytes(), kBlockBytes);
  EXPECT_LT(bytesServed(), kLength);

  EXPECT_TRUE(engine().Resume());
  EXPECT_EQ(task.outcome(), "complete");
}

TEST_F(TaskControl, AStoppedTaskGetsNoFurtherCallback) {
  logIn();
  const std::vector<Task*> tasks = startRunning(3);

  EXPECT_TRUE(engine().StopTask(tasks[0]->id));
  tasks[0]->markStopped();
  const uint64_t before = tasks[1]->receivedBytes();
  EXPECT_TRUE(waitUntil([&] { return tasks[1]->receivedBytes() > before + 4 * kBlockBytes; }));

  EXPECT_TRUE(engine().StopAllTasks());
  for (Task* task : tasks) task->markStopped();
  EXPECT_EQ(start({0, kMiB}).outcome(), "complete");  // Its callbacks queue behind any stray ones.
  for (const Task* task : tasks) EXPECT_FALSE(task->hasEnded());
}

TEST_F(TaskControl, CallbacksMayCallTheEngine) {
  logIn();
  std::atomic<Task*> last = nullptr;
  std::atomic<int> blocks = 0;
  const auto stopItself = [&](uint64_t id) {
    ++blocks;
    EXPECT_TRUE(engine().Pause() && engine().Resume());
    EXPECT_EQ(engine().GetShareRatio(), 1);
    EXPECT_FALSE(engine().UnitDownEngine());
    EXPECT_TRUE(engine().StopTask(id));
    last = &start({0, kMiB});
  };
  const auto afterError = [&](uint64_t id) {
    EXPECT_EQ(engine().GetLastErrorCode(), 0x21194);
    EXPECT_TRUE(engine().StopTask(id));
    start({.hooks = {.onData = stopItself}});
  };
  const auto afterCompletion = [&](uint64_t) {
    EXPECT_TRUE(engine().StopAllTasks());
    start({.open = true, .name = "missing.mp4", .hooks = {.onEnd = afterError}});
  };
  start({.last = 99'999, .hooks = {.onEnd = afterCompletion}});

  EXPECT_TRUE(waitUntil([&] { return last != nullptr; }) && last.load()->outcome() == "complete");
  engine().UnitDownEngine();  // While the hooks' variables live.
  EXPECT_EQ(blocks, 1);
}

TEST_F(TaskControl, TasksForTheSameRangeAreIndependent) {
  logIn();
  engine().Pause();
  const Task& first = start({100, kMiB});
  Task& stopped = start({100, kMiB});
  const Task& third = start({100, kMiB});
  engine().StopTask(stopped.id);
  stopped.markStopped();
  engine().Resume();

  EXPECT_EQ(first.outcome(), "complete");
  EXPECT_EQ(third.outcome(), "complete");
}

TEST_F(TaskControl, FiveHundredTasksRunAndOneMoreIsRefused) {
  constexpr uint64_t kLength = 5000;
  logIn();
  engine().Pause();  // So that none ends and makes room.
  std::vector<const Task*> tasks;
  for (uint64_t first = 0; tasks.size() < 500; first += 10'000'001) tasks.push_back(&start({first, first + kLength}));
  EXPECT_EQ(engine().StartTask(network().url(kFile).c_str(), 0, 0, nullptr), orvane_pcdn::kInvalidTaskId);
  engine().Resume();

  for (const Task* task : tasks) ASSERT_EQ(task->outcome(), "complete") << "task " << task->id;
  EXPECT_EQ(start({0, 0}).outcome(), "complete");
}

TEST_F(TaskControl, UninitialisingEndsRunningTasksInSilenceAndTheEngineStartsAgain) {
  network().origin().addScript("stuck.mp4", [](const auto&, const auto& connection) { connection.hold(); });
  logIn();
  std::vector<Task*> tasks = startRunning(6);
  const size_t requests = network().origin().requests().size();
  tasks.push_back(&start({.open = true, .name = "stuck.mp4"}));
  ASSERT_TRUE(waitUntil([&] { return network().origin().requests().size() > requests; }));

  EXPECT_TRUE(engine().UnitDownEngine());
  for (Task* task : tasks) task->markStopped();
  for (const Task* task : tasks) EXPECT_FALSE(task->hasEnded());

  initEngine();
  EXPECT_EQ(start({0, kMiB}).outcome(), "complete");
}

}  // namespace
}  // namespace test
