#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace platform {
namespace {

constexpr size_t kMaxNameLength = 15;

std::atomic<int> starts_before_refusal = -1;
std::atomic<int> unjoined_threads = 0;

// A new thread inherits its creator's mask, so this closes the gap in which it could take a host's signal.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    // A fault must still reach the host's crash handler.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

}  // namespace

struct Thread::State {
  std::string name;
  std::function<void()> body;
  pthread_t handle{};

  static void* main(void* self) {
    const auto& state = *static_cast<State*>(self);
    if (!state.name.empty()) pthread_setname_np(pthread_self(), state.name.c_str());
    state.body();
    return nullptr;
  }
};

ThreadId currentThreadId() { return static_cast<ThreadId>(pthread_self()); }

Thread::Thread() = default;

Thread::~Thread() { join(); }

bool Thread::start(const std::string& name, std::function<void()> body) {
  if (joinable()) return false;
  if (starts_before_refusal >= 0 && starts_before_refusal-- == 0) return false;

  state_ = std::make_unique<State>(State{name.substr(0, kMaxNameLength), std::move(body)});
  const SignalsBlocked blocked;
  if (pthread_create(&state_->handle, nullptr, &State::main, state_.get()) != 0) state_.reset();
  if (joinable()) ++unjoined_threads;
  return joinable();
}

void Thread::join() {
  if (!joinable()) return;
  pthread_join(state_->handle, nullptr);
  state_.reset();
  --unjoined_threads;
}

bool Thread::anyUnjoined() { return unjoined_threads != 0; }

void Thread::refuseAfter(int allowed) { starts_before_refusal = allowed; }

}  // namespace platform
