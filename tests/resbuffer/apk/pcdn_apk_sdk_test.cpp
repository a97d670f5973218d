// The engine object alone: the core is held still, and each test plays the events of the inner tasks.
#include "resbuffer/apk/pcdn_apk_sdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "resbuffer/apk/apk_host.h"
#include "resbuffer/partial_download.h"
#include "support/host_setup.h"
#include "support/running_core.h"

namespace kelt_pcdn::main_access {
namespace {

// 65541 bytes: two full pieces of 32768 and a third of 5 bytes.
constexpr uint64_t kSize = 2 * kPiece + 5;
constexpr uint32_t kEdgeNodeError = 0x42003;
using Events = ApkHost::Events;

// Tests call inner() to wait for an inner task and then deliver() to feed it. Task ids of the host
// and ids of inner tasks are separate counts: one host task may go through several inner tasks,
// and a resumed host task may need none.
class PcdnApkSdkTest : public testing::Test {
 protected:
  PcdnApkSdkTest() {
    test::pointServersAt(testnet::ownIpText(test::RunningCore::kServerHost));
    init();
  }

  void init() {
    EXPECT_TRUE(host_.init(7, dir_.path()));
    held_.emplace();
  }
  static std::string url(const std::string& name) { return "http://" + testnet::ownIpText(253) + "/" + name; }
  NormalResInfo files(const std::string& name) const { return {url(name), url(name), dir_ / name}; }
  uint64_t start(const std::string& name, bool resume = true) {
    return host_->StartTask(url(name).c_str(), (dir_ / name).c_str(), resume);
  }

  // Inner ids count from 1. Waits until that task has been started.
  IPcdnSdkCallBack& inner(uint32_t innerId) {
    EXPECT_TRUE(test::waitUntil([&] { return isRunning(innerId); })) << innerId;
    // Kept after the task has ended, so that a test can send late events through it. It is still
    // null if no inner task has been seen yet.
    if (isRunning(innerId)) adapter_ = TransMod::instance()->getTaskCallback(innerId);
    return *adapter_;
  }
  static bool isRunning(uint32_t innerId) { return TransMod::instance()->hasTask(innerId); }
  // Sends the bytes of content "a" whatever the task's file is called, and passes the id on
  // unchecked, so a test can name a task that is over.
  void deliver(uint32_t innerId, uint64_t offset, size_t length) {
    adapter_->onData(innerId, offset, testnet::Content("a").bytes(offset, length), DataSource::kEdgeNode);
  }

  test::TempDir dir_;
  ApkHost host_;
  std::optional<test::HeldMainThread> held_;
  IPcdnSdkCallBack* adapter_ = nullptr;
};

// Three of the codes are translated and the other three pass through unchanged.
TEST(PcdnApkSdk, MapsErrorCodes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x10008, 0x20003}, {0x10003, 0x10003}, {0x41005, 0x30008},
      {0x20001, 0x20002}, {0x21194, 0x21194}, {0x42003, 0x42003},
  };
  for (const auto& [inner, host] : cases) EXPECT_EQ(mapApkErrorCode(inner), host) << inner;
}

TEST(PcdnApkSdk, RefusesWorkBeforeInit) {
  const ApkHost host;
  EXPECT_EQ(host->StartTask("http://origin/a", "a", true), orvane::kInvalidTaskId);
  // Calls that need an engine fail, while Resume and Uninit below succeed because there is nothing
  // for them to do.
  EXPECT_FALSE(host->StopTask(1) || host->StopAllTasks() || host->Pause() || host->Init(nullptr, nullptr));
  EXPECT_TRUE(host->Resume() && host->Uninit());
}

TEST(PcdnApkSdk, ARefusedThreadFailsTheInitAndLeavesNothingBehind) {
  test::pointServersAt(testnet::ownIpText(test::RunningCore::kServerHost));
  const test::TempDir dir;
  ApkHost host;
  ASSERT_TRUE(host.init(7, dir.path()) && host->Uninit());
  // Counted after one complete init and Uninit, so that descriptors which the process opens once
  // and keeps do not look like a leak in the loop.
  const auto descriptors = platform::listDirectory("/proc/self/fd")->size();

  // Whichever thread is refused, the engine's own or one of the core's, and also when none is.
  int refused = 0;
  // Each round lets one more thread start before the refusal, so the failure moves step by step
  // through the init until the init succeeds.
  for (int allowed = 0; allowed < 12; ++allowed) {
    platform::Thread::refuseAfter(allowed);
    if (host.init(7, dir.path())) {
      EXPECT_NE(host->StartTask("http://origin/a", (dir / "a").c_str(), true), orvane::kInvalidTaskId);
      EXPECT_TRUE(host->Uninit());
    } else {
      ++refused;
      // A failed init must take the core down again as well, and a later StartTask must be refused
      // rather than reach a half-built engine.
      EXPECT_EQ(TransMod::instance(), nullptr) << allowed;
      EXPECT_EQ(host->StartTask("http://origin/a", (dir / "a").c_str(), true), orvane::kInvalidTaskId);
    }
    EXPECT_FALSE(platform::Thread::anyUnjoined()) << allowed;
    EXPECT_EQ(platform::listDirectory("/proc/self/fd")->size(), descriptors) << allowed;
  }
  // Ends the refusals, which would otherwise reach the tests that follow.
  platform::Thread::refuseAfter(-1);
  // Shows that the loop did hit the init at two or more different threads and did not just repeat
  // successful rounds.
  EXPECT_GE(refused, 2);
}

TEST_F(PcdnApkSdkTest, ATaskExistsFromStartTaskOn) {
  // While this thread holds the lock, no inner task can start, so the calls below see the task
  // just as StartTask left it.
  const EngineGuard keepsWorkThreadOut(engineLock());
  EXPECT_EQ(start("a"), 1U);
  // The same URL and path give the id of the existing task, even when the resume flag differs.
  EXPECT_EQ(start("a", /*resume=*/false), 1U);
  // Each would share a file with the first task, or delete one of its.
  for (const std::string& path : {dir_ / "a", dir_ / "/a", dir_ / "./a", dir_ / "none/../a", dir_ / "a.aettd",
                                  dir_ / "a.idx", dir_ / "a.idx.aetdi"}) {
    // Paths are compared after normalising, and the names of the temporary files count as taken
    // too.
    EXPECT_EQ(host_->StartTask(url("b").c_str(), path.c_str(), true), orvane::kInvalidTaskId) << path;
  }
  for (const char* nothing : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(host_->StartTask(nothing, "b", true), orvane::kInvalidTaskId);
    EXPECT_EQ(host_->StartTask(url("b").c_str(), nothing, true), orvane::kInvalidTaskId);
  }

  uint64_t downloaded = 9, total = 9;
  // The call fails while the size is unknown, but it still overwrites both outputs, with 0 of 1.
  // The last output may be null.
  EXPECT_FALSE(host_->GetTaskInfo(1, &downloaded, &total, nullptr));
  EXPECT_EQ(std::pair(downloaded, total), std::pair(uint64_t{0}, uint64_t{1}));

  // Cut to 32 bits this id would be 1. Stopping an unknown id succeeds without effect, so the next
  // start still finds task 1; only the real stop makes room for id 2.
  EXPECT_TRUE(host_->StopTask(uint64_t{1} << 32 | 1));
  EXPECT_EQ(start("a"), 1U);
  EXPECT_TRUE(host_->StopTask(1));
  EXPECT_EQ(start("a"), 2U);
}

TEST_F(PcdnApkSdkTest, ResumeRestartsOnlyWhatWasNotStoppedAsItWasAsked) {
  // Piece 0 of each file is on the disk, so it shows whether a start kept the old files or dropped
  // them.
  for (const char* name : {"stopped", "fresh"}) leavePartialDownload(files(name), name, kSize, {0});
  {
    const EngineGuard keepsWorkThreadOut(engineLock());
    start("stopped", /*resume=*/false);
    start("fresh", /*resume=*/false);
    EXPECT_TRUE(host_->Pause());
  }
  // A paused task still owns its path.
  EXPECT_EQ(host_->StartTask(url("b").c_str(), (dir_ / "fresh").c_str(), true), orvane::kInvalidTaskId);
  host_->StopTask(1);
  host_->Resume();
  inner(1).onFileSize(1, kSize);
  // Resume gives each task that it restarts a new id: 1 was stopped during the pause, so only 2
  // comes back, as 3.
  EXPECT_EQ(host_.events(), Events{"size 3 65541"});
  // The task was paused before it ever ran, so its wish for a fresh start still holds and the old
  // piece 0 is dropped.
  EXPECT_EQ(host_.storedBytes(3), 0U);
  // The fresh start of this one never ran either, and so nothing deleted its old files.
  EXPECT_TRUE(platform::pathExists(files("stopped").data_temp_path));

  deliver(1, 0, kPiece);
  host_->Pause();
  EXPECT_FALSE(isRunning(1));
  host_->Resume();
  inner(2);
  // The fresh start has been carried out once by now. A second one would throw away the piece just
  // stored, so this resume continues as task 4.
  EXPECT_EQ(host_.storedBytes(4), kPiece);

  host_->Pause();
  // Also clears the paused tasks: Resume then restarts nothing and uses up no id, which makes the
  // next one 5.
  host_->StopAllTasks();
  host_->Resume();
  EXPECT_EQ(start("b"), 5U);
}

TEST_F(PcdnApkSdkTest, OnlyWholePiecesCountAndOnlyAWholeFileCompletes) {
  start("a");
  inner(1);
  deliver(1, 0, kPiece);  // Before the size.
  inner(1).onFileSize(1, kSize);
  // The next four are refused: one byte short, not at a piece boundary, longer than the 5 bytes of
  // the last piece, and a piece number of 2^32, which cut to 32 bits would pass for piece 0.
  deliver(1, 0, kPiece - 1);
  deliver(1, 1, kPiece);
  deliver(1, 2 * kPiece, kPiece);
  deliver(1, uint64_t{kPiece} << 32, kPiece);
  deliver(1, kPiece, kPiece);
  EXPECT_EQ(host_.storedBytes(1), kPiece);

  // The inner task says it is done while pieces 0 and 2 are missing, so the engine goes on with
  // another inner task and tells the host nothing.
  inner(1).onComplete(1, "");
  deliver(1, 0, kPiece);  // Of a task that has ended.
  EXPECT_EQ(host_.storedBytes(1), kPiece);
  deliver(2, 0, kPiece);
  inner(2).onComplete(2, "");
  deliver(3, 2 * kPiece, 5);
  // All bytes are stored by now, but the file gets its final name only when the inner task
  // completes.
  EXPECT_FALSE(platform::pathExists(dir_ / "a"));
  inner(3).onComplete(3, "");
  ASSERT_TRUE(host_.waitFor("complete 1"));
  EXPECT_EQ(host_.events(), (Events{"size 1 65541", "complete 1"}));
  EXPECT_TRUE(test::readFile(dir_ / "a") == testnet::Content("a").bytes(0, kSize));
}

TEST_F(PcdnApkSdkTest, AnEmptyFileGetsItsNameWhetherTheCoreTellsItsSizeOrOnlyThatItIsDone) {
  start("told");
  inner(1).onFileSize(1, 0);
  inner(1).onComplete(1, "");
  start("untold");
  // Done without a size counts as an empty file, and the host still hears of size 0 before the
  // completion.
  inner(2).onComplete(2, "");
  ASSERT_TRUE(host_.waitFor("complete 2"));
  EXPECT_EQ(host_.events(), (Events{"size 1 0", "complete 1", "size 2 0", "complete 2"}));
  for (const char* name : {"told", "untold"}) {
    // A missing file falls back to size 1 and so fails the comparison.
    EXPECT_EQ(platform::fileStatus(dir_ / name).value_or(platform::FileStatus{.size = 1}).size, 0U) << name;
    EXPECT_FALSE(platform::pathExists(files(name).data_temp_path) || platform::pathExists(files(name).index_temp_path));
  }
  // Neither empty file may lead to a further inner task.
  EXPECT_FALSE(isRunning(3));
}

// A finished file's flush takes as long as the disk does: seconds on an SD card. It holds up no call of the host's,
// and a task that the host stops or pauses meanwhile ends as such, with its files as a resume expects them.
TEST_F(PcdnApkSdkTest, AFlushHoldsUpNoHostCallAndATaskStoppedMeanwhileIsLeftForAResume) {
  std::atomic<bool> holding = false, held = false, released = false;
  platform::DiskCallLog disk([&](const std::string& call) {
    // The exchange lets just one sync per case be held; the syncs of the restarted task pass. The
    // wait ends after three seconds, so a host call that blocks on the flush shows up as a long
    // time below and not as a hang.
    if (call.starts_with("sync /") && holding.exchange(false)) {
      held = true;
      (void)test::waitUntil([&] { return released.load(); }, std::chrono::seconds(3));
    }
    return 0;
  });
  const struct {
    const char* name;
    std::function<bool(uint64_t)> interrupt;
    std::function<void()> goOn;
  } cases[] = {
      {"stopped", [&](uint64_t id) { return host_->StopTask(id); }, [&] { start("stopped"); }},
      {"paused", [&](uint64_t /*id*/) { return host_->Pause(); }, [&] { host_->Resume(); }},
  };
  uint32_t innerId = 0;
  for (const auto& c : cases) {
    const NormalResInfo paths = files(c.name);
    holding = true;
    held = released = false;
    const uint64_t id = start(c.name);
    // Only the first start of a case takes an inner id. The restart finds every piece on the disk.
    ++innerId;
    inner(innerId).onFileSize(innerId, kSize);
    for (uint64_t offset = 0; offset < kSize; offset += kPiece) {
      deliver(innerId, offset, std::min<uint64_t>(kPiece, kSize - offset));
    }
    IPcdnSdkCallBack& callback = inner(innerId);
    // Needs a thread of its own, since onComplete does not return before the held flush does.
    std::thread callbacks([&] { callback.onComplete(innerId, ""); });
    EXPECT_TRUE(test::waitUntil([&] { return held.load(); })) << c.name;

    const uint64_t interrupting = platform::monotonicMs();
    EXPECT_TRUE(c.interrupt(id)) << c.name;
    const uint64_t interruptTook = platform::monotonicMs() - interrupting;
    released = true;
    callbacks.join();
    EXPECT_LT(interruptTook, 1000U) << c.name << ": the old engine held its lock through the flush";
    // The finished file gets its final name before the engine sees that the task has ended. The
    // rename back restores the temporary name that a resume looks for, so the test waits for it
    // before it checks the files.
    const std::string renamedBack = "rename " + paths.data_path + " " + paths.data_temp_path;
    ASSERT_TRUE(test::waitUntil([&] {
      const auto calls = disk.calls();
      return std::find(calls.begin(), calls.end(), renamedBack) != calls.end();
    })) << c.name;
    EXPECT_FALSE(platform::pathExists(paths.data_path)) << c.name;
    EXPECT_TRUE(platform::pathExists(paths.data_temp_path) && platform::pathExists(paths.index_temp_path)) << c.name;

    c.goOn();
    // Both ways back, a new start and Resume, give the task the next id.
    ASSERT_TRUE(host_.waitFor("complete " + std::to_string(id + 1))) << c.name;
    EXPECT_TRUE(test::readFile(paths.data_path) == testnet::Content("a").bytes(0, kSize)) << c.name;
  }
  EXPECT_EQ(host_.events(), (Events{"size 1 65541", "complete 2", "size 3 65541", "complete 4"}));
  EXPECT_FALSE(isRunning(innerId + 1)) << "a resume fetched nothing";
}

// The data is on the disk under its name; only whether the name survives a power loss is unsure.
TEST_F(PcdnApkSdkTest, AFailedSyncOfTheDirectoryIsAWarningAndTheFileCompletes) {
  // What the function returns is the errno of the disk call, and 0 lets the call through.
  const platform::DiskCallLog disk(
      [](const std::string& call) { return call.starts_with("sync directory") ? EIO : 0; });
  start("a");
  inner(1).onFileSize(1, 5);
  deliver(1, 0, 5);
  inner(1).onComplete(1, "");
  ASSERT_TRUE(host_.waitFor("complete 1"));
  EXPECT_TRUE(test::readFile(dir_ / "a") == testnet::Content("a").bytes(0, 5));
  const auto warned = [&] {
    std::istringstream log(test::readFile(dir_ / "zuk-pcdnvodsdk.txt.wlog"));
    for (std::string line; std::getline(log, line);) {
      // Level and directory must stand in the same line, or an unrelated warning would do.
      if (line.find(" WARN [") != std::string::npos && line.find("dir_path: " + dir_.path()) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(test::waitUntil(warned)) << "logged at ERROR before";
}

TEST_F(PcdnApkSdkTest, AStartFromOnErrorGoesOnAfterPeersFailedAndBeginsAnewOtherwise) {
  Events restarts;
  // Runs inside the error callback, so StartTask is called while the engine is still reporting the
  // failure.
  host_.react([&](const std::string& /*event*/) { restarts.push_back(std::to_string(start("a"))); });
  start("a");
  inner(1).onError(1, kEdgeNodeError, "");
  EXPECT_EQ(host_->GetLastErrorCode(), static_cast<int>(kEdgeNodeError));
  inner(2).onError(2, 0x10008, "");
  inner(3);
  EXPECT_EQ(host_.events(), (Events{"error 1 0x42003", "error 1 0x20003"}));
  // After the edge node error the start returns the same id 1 and the task goes on. After 0x10008,
  // which the host sees as 0x20003, it makes a new task 2.
  EXPECT_EQ(restarts, (Events{"1", "2"}));
}

TEST_F(PcdnApkSdkTest, TheHostMayStopEverythingFromAnyCallback) {
  host_.react([&](const std::string& /*event*/) {
    // Uninit is refused inside a callback, and destroyApkEngine must leave the engine working
    // there, as the next call still needs it.
    EXPECT_FALSE(host_->Uninit());
    destroyApkEngine();
    EXPECT_TRUE(host_->StopAllTasks());
  });
  leavePartialDownload(files("a"), "a", kSize, {0});
  start("a");
  inner(1);
  // The size callback stops this very task in the middle of the delivery, which then has to cope
  // with a task that is gone.
  deliver(1, kPiece, kPiece);  // It tells the size first.

  for (const char* name : {"b", "c", "d"}) start(name);
  inner(4);
  platform::ManualClock clock;
  // Moves the clock on until the first of the three tasks fails. Its callback stops the other two,
  // so just one error may be reported.
  ASSERT_TRUE(test::waitUntil([&] { return clock.advance(5000), host_.has("error"); }));
  // The event can be seen while its callback is still stopping tasks; taking the lock waits until
  // that is over.
  const EngineGuard waitsForTheCallback(engineLock());
  EXPECT_EQ(host_.events(), (Events{"size 1 65541", "error 2 0x20003"}));
  EXPECT_FALSE(isRunning(2) || isRunning(3) || isRunning(4));
}

TEST_F(PcdnApkSdkTest, FailsWhereTheFilesCannotBeMade) {
  // A plain file where the path needs a directory.
  test::writeFile(dir_ / "file", "");
  start("file/a");
  ASSERT_TRUE(host_.waitFor("error 1 0x5"));

  ASSERT_EQ(platform::makeDirectory(files("b").data_temp_path), 0);
  start("b");
  inner(1).onFileSize(1, kSize);
  // Disk errors are 0x50000 with the errno in the low bits: EISDIR, 21 on Linux, gives 0x50015. It
  // comes only with the size, when the data file is opened.
  EXPECT_EQ(host_.events().back(), formatText("error 2 0x%X", 0x50000 | EISDIR));
  EXPECT_FALSE(isRunning(1));
}

TEST_F(PcdnApkSdkTest, DoesNotResumePiecesThatNoBlockCouldFill) {
  {
    // The index has two pieces of 65536 bytes, while data arrives in blocks of 32768. The scope
    // closes the buffer before the engine opens the same files.
    NormalResBuffer buffer(files("a"));
    ASSERT_TRUE(buffer.updateResBuffer({kSize, 2 * kPiece, 2}).ok());
    storePiece(buffer, "a", 1);
  }
  start("a");
  inner(1).onFileSize(1, kSize);
  deliver(1, 0, kPiece);
  // One block only: the 5 bytes of the old piece 1 are not counted.
  EXPECT_EQ(host_.storedBytes(1), kPiece);
}

TEST_F(PcdnApkSdkTest, TheSpeedSpansInnerTasksAndFadesOut) {
  start("a");
  inner(1).onFileSize(1, kSize);
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  inner(1).onProgress(1, kSize, 5000, 0);
  inner(1).onComplete(1, "");
  clock.advance(3000);
  inner(2).onProgress(2, kSize, 1000, 0);
  // 5000 bytes of the first inner task and 1000 of the second, over 3000 ms, make 2000 bytes per
  // second.
  EXPECT_EQ(host_->GetSpeed(), 2000);
  clock.advance(6001);
  EXPECT_EQ(host_->GetSpeed(), 0);
}

TEST_F(PcdnApkSdkTest, UninitForgetsTheLastErrorAndTheSpeed) {
  start("a");
  inner(1).onFileSize(1, kSize);
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  inner(1).onProgress(1, kSize, 5000, 0);
  inner(1).onError(1, kEdgeNodeError, "");
  clock.advance(3000);
  // The same id, as after any edge node error, so the speed below still includes the bytes from
  // before the error.
  EXPECT_EQ(start("a"), 1U);
  inner(2).onProgress(2, kSize, 1000, 0);
  EXPECT_EQ(host_->GetSpeed(), 2000);
  EXPECT_EQ(host_->GetLastErrorCode(), static_cast<int>(kEdgeNodeError));

  // Uninit joins the core's threads, and a held main thread could not end.
  held_.reset();
  EXPECT_TRUE(host_->Uninit());
  EXPECT_EQ(host_->GetSpeed(), 0);
  EXPECT_EQ(host_->GetLastErrorCode(), 0);
}

TEST_F(PcdnApkSdkTest, UninitEndsCallbacksThatRaceItAndInitStartsOver) {
  for (int round = 0; round < 3; ++round) {
    start("a", /*resume=*/false);
    inner(1).onFileSize(1, kSize);
    held_.reset();
    std::atomic<bool> delivering = true;
    // Uses the callback cached by inner(1) during and after Uninit, so that object must outlive
    // the engine and ignore what comes too late.
    std::thread events([&] {
      while (delivering) deliver(1, 0, kPiece);
    });
    EXPECT_TRUE(host_->Uninit());
    EXPECT_EQ(TransMod::instance(), nullptr);
    delivering = false;
    events.join();
    // Inner ids start from 1 again after a new init, which is what inner(1) relies on in the next
    // round.
    init();
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
