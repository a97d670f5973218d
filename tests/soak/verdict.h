#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace soak {

/// Ends the process on the spot, from any thread, so that a debugger or a core file shows the scene.
[[noreturn]] inline void fail(const std::string& reason) {
  std::fprintf(stderr, "soak: %s\n", reason.c_str());
  std::abort();
}

/// Fails the run unless it is destroyed within the limit.
class Watchdog {
 public:
  Watchdog(std::string work, std::chrono::seconds limit)
      : thread_([this, work = std::move(work), limit] {
          std::unique_lock guard(mutex_);
          if (!changed_.wait_for(guard, limit, [this] { return done_; })) fail(work + " hangs");
        }) {}

  ~Watchdog() {
    std::unique_lock guard(mutex_);
    done_ = true;
    guard.unlock();
    changed_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace soak
