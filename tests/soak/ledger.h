#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "soak/catalogue.h"
#include "soak/dice.h"
#include "testnet/download.h"

namespace soak {

struct Order {
  File file;
  uint64_t first;
  uint64_t last;  ///< Or kOpenRangeEnd.
};

struct Tally {
  uint64_t started = 0;
  uint64_t refused = 0;
  uint64_t completed = 0;
  uint64_t stopped = 0;
  uint64_t bytes = 0;
  std::map<uint32_t, uint64_t> errors;  ///< By code.

  uint64_t failed() const;
};

/// The tasks that are owed an end. It checks each callback, and fails the run at the first broken promise.
///
/// A task's user pointer is a ticket number, never an address, so that a callback for a task that is over is
/// recognised in every build. Any thread may call it; it never calls the engine under its lock.
class Ledger {
 public:
  using Ticket = uintptr_t;
  struct Running {
    Ticket ticket;
    uint64_t taskId;
  };

  /// Before StartTask, since the callbacks may come before that returns.
  Ticket open(const Order& order);
  void noteStart(Ticket ticket, uint64_t taskId);
  /// Once the task's stop has returned.
  void noteStop(Ticket ticket);
  /// Runs an operation that stops every task. One that another thread starts meanwhile may be caught or not.
  void stopAllWith(const std::function<void()>& operation);

  void onHeaders(Ticket ticket, const char* headers);
  void onData(Ticket ticket, uint64_t taskId, const char* data, uint64_t offset, uint64_t length);
  void onEnd(Ticket ticket, uint64_t taskId, std::optional<uint32_t> error);

  std::optional<Running> anyRunning(Dice& dice) const;
  /// Those not worth waiting for: far from done, or perhaps stopped already.
  std::vector<Running> hopeless() const;
  size_t size() const;
  Tally tally() const;
  std::string describeRunning() const;

 private:
  struct Task {
    explicit Task(const Order& wanted);
    std::string text() const;

    const Order order;
    const uint64_t length;
    testnet::Download download;
    uint64_t id = 0;  // Until StartTask or a callback tells.
    bool perhapsStopped = false;
  };

  Task& taskOfCallback(Ticket ticket);
  static void learnId(Task& task, uint64_t taskId);
  static void verify(const Task& task);

  const HostCallbacks check_ = testnet::Download::callbacks();
  mutable std::mutex mutex_;
  std::map<Ticket, Task> tasks_;
  Ticket last_ticket_ = 0;
  Tally tally_;
};

}  // namespace soak
