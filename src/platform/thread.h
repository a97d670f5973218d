#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

/// Tells running threads apart. Never 0.
using ThreadId = uintptr_t;
ThreadId currentThreadId();

/// An operating-system thread that takes none of the host's signals. Joined when destroyed.
class Thread {
 public:
  Thread();
  ~Thread();

  /// False when the system refuses, or the last thread was not joined. An empty name keeps the creator's.
  bool start(const std::string& name, std::function<void()> body);
  /// Waits for the body to return; nothing without a thread.
  void join();
  bool joinable() const { return state_ != nullptr; }

  /// Whether any thread of this library was started and not yet joined.
  static bool anyUnjoined();

  /// For tests: lets `allowed` more threads start, then refuses one.
  static void refuseAfter(int allowed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
