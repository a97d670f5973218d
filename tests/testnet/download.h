#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pcdn/down_engine.h"
#include "testnet/content.h"

namespace testnet {

/// The host's side of one task, holding the engine to the promises of the public header: the right bytes, each of them
/// once, and one end with nothing after it. It keeps no data, and needs nothing of the engine but that header.
///
/// Install callbacks() and give the Download as the task's user pointer. It must outlive the task's callbacks. Any
/// thread may ask it.
class Download {
 public:
  /// Called inside the engine's callbacks, after the checks.
  struct Hooks {
    std::function<void(uint64_t taskId)> onData;
    std::function<void(uint64_t taskId)> onEnd;
  };

  static constexpr std::string_view kComplete = "complete";

  /// Expects the bytes `first` to `last` of Content(fileName). For an open range, `last` is the file's last byte.
  Download(std::string_view fileName, uint64_t first, uint64_t last, Hooks hooks = {});

  static HostCallbacks callbacks();

  /// Waits for the end, and answers kComplete, or "error 0x20003" and the like, or the fault, or "no end".
  std::string outcome(std::chrono::seconds limit = std::chrono::seconds(120)) const;
  /// The first promise that was broken; empty while there is none.
  std::string fault() const;
  bool hasEnded() const;
  uint64_t receivedBytes() const;
  /// Where the first block to arrive lay.
  std::optional<uint64_t> firstOffset() const;
  std::string headers() const;

  /// Makes any further callback a fault. For when StopTask or UnitDownEngine has returned.
  void markStopped();

 private:
  void onHeaders(const char* headers);
  void onData(uint64_t taskId, uint64_t offset, std::string_view block);
  void onEnd(uint64_t taskId, std::optional<uint32_t> error);

  // These run under the lock.
  void checkStillRunning();
  void checkBlock(uint64_t offset, std::string_view block);
  bool addRun(uint64_t begin, uint64_t end);
  void blame(const char* what, uint64_t number);

  const Content content_;
  const uint64_t first_;
  const uint64_t last_;
  const Hooks hooks_;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::map<uint64_t, uint64_t> runs_;  // What has arrived, merged: ends by beginnings.
  uint64_t received_ = 0;
  std::optional<uint64_t> first_offset_;
  std::string headers_;
  std::string end_;
  std::string fault_;
  bool stopped_ = false;
};

}  // namespace testnet
