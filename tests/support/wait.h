#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

#include "base/work_thread.h"

namespace test {

/// Polls until the condition holds. The limit only ends a test that has failed, so it is generous.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition,
                             std::chrono::seconds limit = std::chrono::seconds(30));

/// A running work thread. Declare it before the objects that use it.
class RunningThread {
 public:
  explicit RunningThread(const std::string& name = "test") : thread_(std::make_shared<common::WorkThread>(name)) {
    thread_->start();
  }
  ~RunningThread() { thread_->stop(); }

  const std::shared_ptr<common::WorkThread>& get() const { return thread_; }
  common::WorkThread* operator->() const { return thread_.get(); }

  /// Runs the function on the thread and hands its result back.
  template <typename Function>
  auto call(Function function) const {
    if constexpr (std::is_void_v<decltype(function())>) {
      thread_->syncCallUntilRun(function, "a test's call");
    } else {
      decltype(function()) result{};
      thread_->syncCallUntilRun([&] { result = function(); }, "a test's call");
      return result;
    }
  }

  /// waitUntil, with the condition tested on the thread.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& condition) const {
    return test::waitUntil([&] { return call(condition); });
  }

 private:
  std::shared_ptr<common::WorkThread> thread_;
};

}  // namespace test
