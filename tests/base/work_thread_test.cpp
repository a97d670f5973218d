#include "base/work_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/task_scope.h"
#include "platform/clock.h"
#include "support/wait.h"

namespace common {
namespace {

using platform::ManualClock;

struct SocketPair {
  SocketPair() {
    int handles[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, handles);
    near = platform::Descriptor(handles[0]);
    far = platform::Descriptor(handles[1]);
  }
  platform::Descriptor near, far;
};

class WorkThreadTest : public testing::Test {
 protected:
  auto note(char step) {
    return [this, step] { steps_ += step; };
  }
  std::string steps() {
    return thread_.call([this] { return steps_; });
  }

  std::string steps_;
  test::RunningThread thread_;
  TaskScope work_{thread_.get()};
};

TEST_F(WorkThreadTest, RunsSocketsFirstThenTimersInDueOrderAcrossTheClocksWrap) {
  ManualClock clock(ManualClock::Mode::kFrozen);
  clock.advanceToStamp(0xFFFFFFF0);
  const SocketPair sockets;
  thread_.call([&] {
    work_.postAfter(100, note('e'));
    work_.postAfter(5, note('d'));
    work_.postAfter(100, note('f'));
    work_.post(note('b'));
    work_.post(note('c'));
    work_.whenWritable(sockets.near.handle(), note('a'));
  });
  EXPECT_EQ(steps(), "abc");
  clock.advance(99);
  EXPECT_EQ(steps(), "abcd");
  clock.advance(1);
  EXPECT_EQ(steps(), "abcdef");
}

TEST_F(WorkThreadTest, CancelsByIdWithinATurnAndByOwner) {
  const SocketPair sockets;
  TaskId victim = kNoTask;
  thread_.call([&] {
    TaskScope shortLived(thread_.get());
    shortLived.post(note('x'));
    shortLived.whenWritable(sockets.near.handle(), note('y'));
    work_.post([&] { work_.cancel(victim); });
    victim = work_.post(note('z'));
    work_.post(note('a'));
  });
  EXPECT_EQ(steps(), "a");
}

TEST_F(WorkThreadTest, WorkThatIsDroppedMayCallTheThreadAsItDies) {
  auto inner = std::make_shared<TaskScope>(thread_.get());
  work_.postAfter(60000, [inner = std::move(inner)] {});
  work_.cancelAll();
}

TEST_F(WorkThreadTest, AHangUpReadiesASocketsTasks) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // A pipe without a writer reports the hang-up alone.
  const platform::Descriptor reader(ends[0]);
  work_.whenReadable(reader.handle(), note('a'));
  close(ends[1]);
  EXPECT_TRUE(test::waitUntil([&] { return steps() == "a"; }));
}

TEST_F(WorkThreadTest, OutlivesAnException) {
  work_.post([] { throw std::bad_alloc(); });
  work_.post(note('a'));
  EXPECT_EQ(steps(), "a");
}

TEST_F(WorkThreadTest, StopDropsEverythingAndAFreshStartWorks) {
  const SocketPair sockets;
  work_.whenReadable(sockets.near.handle(), note('x'));
  thread_->stop();
  ASSERT_EQ(write(sockets.far.handle(), "!", 1), 1);
  work_.post(note('a'));
  ASSERT_TRUE(thread_->start());
  EXPECT_EQ(steps(), "a");
}

TEST(WorkThread, SyncCallRunsExactlyOnceWhateverBecomesOfTheThread) {
  WorkThread thread("test");
  int calls = 0;
  const auto count = [&] { ++calls; };

  platform::Thread::refuseAfter(0);
  EXPECT_FALSE(thread.start());
  EXPECT_TRUE(thread.isStopped());
  EXPECT_TRUE(thread.syncCall(count));

  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(thread.start());
    std::thread caller([&] { thread.syncCallUntilRun([&] { EXPECT_TRUE(thread.syncCall(count)); }, "the count"); });
    thread.stop();
    caller.join();
  }
  EXPECT_EQ(calls, 51);
}

// The waiter may see the thread running again before it sees the stop that dropped its work.
TEST(WorkThread, SyncCallSaysWhetherItRanWhenItsThreadIsStoppedAndStartedAgainMeanwhile) {
  WorkThread thread("test");
  std::atomic<int> calls = 0;
  int ran = 0;
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(thread.start());
    std::atomic<int> said = -1;
    std::thread caller([&] { said = thread.syncCall([&] { ++calls; }) ? 1 : 0; });
    thread.stop();
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(test::waitUntil([&] { return said != -1; }));
    thread.stop();  // Ends a wait that the start hid.
    caller.join();
    ran += said;
  }
  EXPECT_EQ(calls, ran);
}

// Work that must run is asked for again, once each time that a restart hid its drop.
TEST(WorkThread, SyncCallUntilRunRunsTheWorkOnceHoweverOftenTheThreadIsStartedAgain) {
  WorkThread thread("test");
  std::atomic<int> calls = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(thread.start());
    std::atomic<bool> returned = false;
    std::thread caller([&] {
      thread.syncCallUntilRun([&] { ++calls; }, "the count");
      returned = true;
    });
    thread.stop();
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(test::waitUntil([&] { return returned.load(); }));
    thread.stop();
    caller.join();
  }
  EXPECT_EQ(calls, kRounds);
}

TEST(TaskTable, IdsSkipTheTwoHighestValues) {
  TaskTable table(0xFFFFFFFC);
  EXPECT_EQ(table.addTimer(0, makeFunctional(&table, [] {})), 0xFFFFFFFD);
  EXPECT_EQ(table.addTimer(0, makeFunctional(&table, &TaskTable::take, TaskId{7})), 0U);
}

}  // namespace
}  // namespace common
