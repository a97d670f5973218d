#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "engine/pcdn_sdk_callback.h"
#include "support/wait.h"

namespace test {

/// What happened on one thread, a line to an event, for another thread to wait for.
class Journal {
 public:
  using Lines = std::vector<std::string>;

  void add(const std::string& line) {
    if (onLine) onLine(line);
    const std::lock_guard guard(mutex_);
    lines_.push_back(line);
  }

  Lines lines() const {
    const std::lock_guard guard(mutex_);
    return lines_;
  }

  /// All lines, once there are `count` of them or the wait has failed.
  Lines waitFor(size_t count) const {
    std::ignore = waitUntil([&] { return lines().size() >= count; });
    return lines();
  }

  /// Runs inside each event, before its line shows. Set it before the first one.
  std::function<void(const std::string&)> onLine;

 private:
  mutable std::mutex mutex_;
  Lines lines_;
};

class RecordingCallback : public kelt_pcdn::main_access::IPcdnSdkCallBack, public Journal {
 public:
  void onFileSize(uint32_t id, uint64_t size) override { add(kelt_pcdn::formatText("%u size %u", id, size)); }
  void onCacheOffset(uint32_t id, uint64_t at) override { add(kelt_pcdn::formatText("%u offset %u", id, at)); }
  void onHeaders(uint32_t id, const http_client::Headers& headers) override {
    add(kelt_pcdn::formatText("%u headers %u", id, headers.size()));
  }
  void onProgress(uint32_t id, uint64_t total, uint64_t done, uint64_t extra) override {
    add(kelt_pcdn::formatText("%u progress %u %u %u", id, total, done, extra));
  }
  void onData(uint32_t id, uint64_t at, std::string_view data, kelt_pcdn::main_access::DataSource source) override {
    lastBlock = data.data();
    add(kelt_pcdn::formatText("%u data %u+%u from %u", id, at, data.size(), source));
  }
  void onComplete(uint32_t id, const std::string& stat) override {
    add(kelt_pcdn::formatText("%u complete %s", id, stat));
  }
  void onError(uint32_t id, uint32_t code, const std::string& stat) override {
    add(kelt_pcdn::formatText("%u error %x %s", id, code, stat));
  }
  void onGetNetState() override { add("net"); }

  const void* lastBlock = nullptr;
};

}  // namespace test
