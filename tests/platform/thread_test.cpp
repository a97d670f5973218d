#include "platform/thread.h"

#include <gtest/gtest.h>

#include <csignal>

namespace platform {
namespace {

bool isBlocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(Thread, LeavesTheHostsSignalsToTheHostsThreads) {
  Thread thread;
  ASSERT_TRUE(thread.start("a name that is far too long", [] {
    EXPECT_TRUE(isBlocked(SIGINT));
    EXPECT_TRUE(isBlocked(SIGPIPE));
    EXPECT_FALSE(isBlocked(SIGSEGV));
  }));
  thread.join();
  EXPECT_FALSE(isBlocked(SIGINT));
}

}  // namespace
}  // namespace platform
