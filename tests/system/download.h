#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "pcdn/down_engine.h"
#include "support/wait.h"
#include "testnet/content.h"

namespace test {

/// The host's side of one task: give it as the user pointer, with callbacks() installed. It checks every byte as it
/// comes and keeps none. It must outlive the task's callbacks.
class Download {
 public:
  explicit Download(std::string_view fileName) : content_(fileName) {}

  static HostCallbacks callbacks() {
    return {
        .onData =
            [](uint64_t, const char* data, uint64_t offset, uint64_t length, void* self) {
              static_cast<Download*>(self)->onData(offset, {data, static_cast<size_t>(length)});
            },
        .onError = [](uint64_t, uint32_t code, void* self) { static_cast<Download*>(self)->onEnd(code); },
        .onComplete = [](uint64_t, void* self) { static_cast<Download*>(self)->onEnd(0); },
    };
  }

  uint64_t receivedBytes() const { return received_; }

  /// Waits for the end: 0 for a completion, else the error code.
  uint32_t result() const {
    EXPECT_TRUE(waitUntil([this] { return ended_.load(); }, std::chrono::seconds(120))) << "the task never ended";
    return code_;
  }

  /// Waits for the end, which must be a completion after each byte from `first` to `last` has come exactly once.
  void expectWhole(uint64_t first, uint64_t last) const {
    ASSERT_EQ(result(), 0U);
    const std::lock_guard guard(mutex_);
    uint64_t next = first;
    for (const auto& [offset, length] : blocks_) {
      ASSERT_EQ(offset, next);
      next += length;
    }
    EXPECT_EQ(next, last + 1);
  }

 private:
  void onData(uint64_t offset, std::string_view bytes) {
    EXPECT_FALSE(ended_) << "data after the end";
    EXPECT_TRUE(content_.matches(offset, bytes)) << "wrong bytes at " << offset;
    const std::lock_guard guard(mutex_);
    EXPECT_TRUE(blocks_.emplace(offset, bytes.size()).second) << "a second block at " << offset;
    received_ += bytes.size();
  }

  void onEnd(uint32_t code) {
    code_ = code;
    EXPECT_FALSE(ended_.exchange(true)) << "a second end";
  }

  const testnet::Content content_;
  mutable std::mutex mutex_;
  std::map<uint64_t, uint64_t> blocks_;  // lengths by offset
  std::atomic<uint64_t> received_{0};
  std::atomic<uint32_t> code_{UINT32_MAX};
  std::atomic<bool> ended_{false};
};

}  // namespace test
