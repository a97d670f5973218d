#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/descriptor.h"

namespace platform {

/// One socket in a wait. An error or a hang-up makes it both readable and writable, so that its owner finds out.
struct PollItem {
  Handle handle = kInvalidHandle;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;
  bool writable = false;
};

/// Waits for sockets, a wake-up or a time-out, whichever comes first. One thread waits; any thread may wake it.
class Poller {
 public:
  Poller();
  ~Poller();

  void wait(std::span<PollItem> items, uint32_t timeoutMs);
  /// Ends the wait in progress, or else the next one.
  void wake() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
