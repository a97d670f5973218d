#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/file.h"
#include "support/host_setup.h"
#include "support/silent_name_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/loaded_library.h"
#include "testnet/loopback.h"
#include "testnet/origin.h"

namespace {

// The servers' names go to a name server that drops every query, and the origin's name is in /etc/hosts.
TEST(HungLookup, NeitherHoldsUpAnotherNameNorUninitialisationAndLeavesNothingBehind) {
  if (const std::string why = test::SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::inChildProcess(
      [] {
        test::SilentNameServer names("origin.test", testnet::ownIpText(1));
        test::pointServersAt("servers.test");
        const test::TempDir dir;
        const HostInitParam param = test::hostInitParam(dir.path());
        const size_t threads = test::countThreads();
        const size_t descriptors = test::countDescriptors();
        {
          testnet::Origin origin(testnet::ownIp(1));
          origin.addResource("file", 100000);
          const std::string url = "http://origin.test:" + std::to_string(origin.port()) + "/file";
          const test::LoadedLibrary library;
          ASSERT_TRUE(library->InitDownEngine(&param));
          ASSERT_TRUE(test::waitUntil([&] { return names.queries() > 0; }));
          library->StartTask(url.c_str(), 0, orvane_pcdn::kOpenRangeEnd, nullptr);
          EXPECT_TRUE(test::waitUntil([&] { return !origin.requests().empty(); }));

          // The promise is 200 ms; the bound leaves room for a loaded machine. The old engine waited for the
          // resolver, which waits 150 s here.
          const uint64_t started = platform::monotonicMs();
          EXPECT_TRUE(library->UnitDownEngine());
          const uint64_t took = platform::monotonicMs() - started;
          EXPECT_LT(took, 1000U);
          std::printf("UnitDownEngine took %llu ms\n", static_cast<unsigned long long>(took));
        }
        ASSERT_FALSE(test::LoadedLibrary::isInMemory());
        // The look-ups still run, on threads that the C library started: none may pass for one of ours.
        const auto threadIds = platform::listDirectory("/proc/self/task").value();
        for (const std::string& thread : threadIds) {
          const std::string name = test::readFile("/proc/self/task/" + thread + "/comm");
          EXPECT_FALSE(name.starts_with("pcdn_")) << name;
        }
        names.answer();  // Only now do the look-ups end, with the library gone.
        EXPECT_TRUE(test::waitUntil(
            [&] { return test::countThreads() <= threads && test::countDescriptors() <= descriptors; }));
      },
      100);
}

// A host that starts the engine afresh, from a fresh load of the library, on every change of network, while the
// name server leaves the three servers' names unanswered. Each engine gives its look-ups up; the C library goes on
// with them for minutes, on at most 20 threads.
TEST(HungLookup, EachEngineLoadedAfterOthersGaveUpTheirLookUpsReachesItsOrigin) {
  if (const std::string why = test::SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::inChildProcess(
      [] {
        test::SilentNameServer names("origin.test", testnet::ownIpText(1));
        setenv("PCDN_LOGIN_HOST", "login.test", 1);
        setenv("PCDN_STATS_HOST", "stats.test", 1);
        setenv("PCDN_NAT_HOST", "nat.test", 1);
        unsetenv("http_proxy");
        const test::TempDir dir;
        const HostInitParam param = test::hostInitParam(dir.path());
        testnet::Origin origin(testnet::ownIp(1));
        origin.addResource("file", 100000);
        const std::string url = "http://origin.test:" + std::to_string(origin.port()) + "/file";
        for (int cycle = 1; cycle <= 200; ++cycle) {
          const size_t asked = origin.requests().size();
          const test::LoadedLibrary library;
          ASSERT_TRUE(library->InitDownEngine(&param));
          library->StartTask(url.c_str(), 0, orvane_pcdn::kOpenRangeEnd, nullptr);
          // The old engine reached it in cycles 1 to 6 only.
          ASSERT_TRUE(test::waitUntil([&] { return origin.requests().size() > asked; }, std::chrono::seconds(10)))
              << "cycle " << cycle;
          EXPECT_TRUE(library->UnitDownEngine());
        }
      },
      280);
}

}  // namespace
