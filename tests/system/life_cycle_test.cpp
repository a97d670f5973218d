#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/host_setup.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/loaded_library.h"
#include "testnet/loopback.h"
#include "testnet/origin.h"

namespace {

using orvane_pcdn::IDownEngine;

size_t countEntries(const char* directory) { return platform::listDirectory(directory).value().size(); }

std::vector<void (*)(int)> signalHandlers() {
  std::vector<void (*)(int)> handlers;
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    handlers.push_back(action.sa_handler);
  }
  return handlers;
}

class LifeCycle : public testing::Test {
 protected:
  LifeCycle() { test::pointServersAt(testnet::ownIpText(254)); }

  static void countReport(const char* /*report*/, void* self) { ++static_cast<LifeCycle*>(self)->reports_; }

  // No server answers, so each task fails sooner or later, if it is not stopped first.
  void useEveryOperation(IDownEngine& engine, uint64_t offset) {
    const std::string url = "http://" + testnet::ownIpText(254) + "/file";
    const uint64_t bounded = engine.StartTask(url.c_str(), offset, offset + 99999, &engine);
    const uint64_t open = engine.StartTask(url.c_str(), offset, orvane_pcdn::kOpenRangeEnd, &engine);
    if (open != orvane_pcdn::kInvalidTaskId) ++started_;
    engine.Pause();
    engine.GetShareRatio();
    engine.GetSpeed();
    engine.GetLastErrorCode();
    engine.SetEnableP2P(true);
    engine.SetCallbacks(&callbacks_);
    engine.Resume();
    engine.StopTask(bounded);
    if (offset % 32 == 0) engine.StopAllTasks();
  }

  test::TempDir dir_;
  const HostInitParam param_ = test::hostInitParam(dir_.path());
  const HostCallbacks callbacks_{
      .onError = [](uint64_t task, uint32_t, void* engine) { static_cast<IDownEngine*>(engine)->StopTask(task); },
      .getNetState = [] { return 1; },
      .onReport = countReport,
  };
  std::atomic<int> reports_ = 0;
  std::atomic<int> started_ = 0;
};

TEST_F(LifeCycle, RestartsUnderConcurrentCallsAndLeavesTheProcessAsItWas) {
  std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first one
  const auto isAlone = [threads = countEntries("/proc/self/task")] {
    return countEntries("/proc/self/task") <= threads;
  };
  const size_t descriptors = countEntries("/proc/self/fd");
  const auto handlers = signalHandlers();
  srand(1);
  const int firstRandom = rand();
  srand(1);

  for (int load = 0; load < 2; ++load) {
    const test::LoadedLibrary library(this);
    library->SetCallbacks(&callbacks_);
    std::atomic<bool> done = false;
    std::vector<std::thread> callers;
    for (uint64_t caller = 0; caller < 3; ++caller) {
      callers.emplace_back([&, offset = caller << 32]() mutable {
        while (!done) useEveryOperation(library.engine(), ++offset);
      });
    }
    for (int round = 0; round < 5; ++round) {
      const int before = started_;
      EXPECT_TRUE(library->InitDownEngine(&param_));
      EXPECT_TRUE(test::waitUntil([&] { return started_ > before + 20; }));
      EXPECT_TRUE(library->UnitDownEngine());
      EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
    }
    done = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(test::waitUntil(isAlone));  // a joined thread stays listed for a moment
  }

  EXPECT_FALSE(test::LoadedLibrary::isInMemory());
  EXPECT_EQ(reports_, 10);
  EXPECT_EQ(signalHandlers(), handlers);
  EXPECT_EQ(rand(), firstRandom);
}

TEST_F(LifeCycle, TheLastHolderUninitialisesARunningEngine) {
  {
    const test::LoadedLibrary library;
    IDownEngine* second = library.create(this);
    EXPECT_EQ(second, &library.engine());
    library->SetCallbacks(&callbacks_);
    ASSERT_TRUE(library->InitDownEngine(&param_));
    library.notifyBackground(true);

    library.destroy(nullptr);
    EXPECT_EQ(reports_, 0);
    useEveryOperation(library.engine(), 1);
    EXPECT_EQ(started_, 1);
  }
  EXPECT_EQ(reports_, 1);
}

TEST_F(LifeCycle, AHostMayExitWithoutUninitialising) {
  const auto host = [this] {
    // Registered first, so it runs after the library's static destructors, and gives the engine work to do then.
    static IDownEngine* engine = nullptr;
    static std::string url;
    static std::atomic<int> ended = 0;
    atexit([] {
      engine->StartTask(url.c_str(), 0, orvane_pcdn::kOpenRangeEnd, nullptr);
      _exit(test::waitUntil([] { return ended == 2; }) ? 0 : 1);
    });
    const testnet::Origin origin(testnet::ownIp(1));  // has no such file
    url = origin.url("file");
    const test::LoadedLibrary library;
    engine = &library.engine();
    const HostCallbacks callbacks{.onError = [](uint64_t, uint32_t, void*) { ++ended; }};
    engine->SetCallbacks(&callbacks);
    engine->InitDownEngine(&param_);
    engine->StartTask(url.c_str(), 0, orvane_pcdn::kOpenRangeEnd, nullptr);
    exit(test::waitUntil([] { return ended == 1; }) ? 2 : 3);
  };
  EXPECT_EXIT(host(), testing::ExitedWithCode(0), "");
}

TEST_F(LifeCycle, TheLibraryExportsThreeSymbols) {
  FILE* symbols = popen("nm --dynamic --defined-only '" PCDN_LIBRARY_PATH "'", "r");
  ASSERT_NE(symbols, nullptr);
  int count = 0;
  for (char line[512]; fgets(line, sizeof line, symbols) != nullptr; ++count) {
    EXPECT_NE(std::string_view(line).find("orvane_pcdn"), std::string_view::npos) << line;
  }
  EXPECT_EQ(pclose(symbols), 0);
  EXPECT_EQ(count, 3);
}

}  // namespace
