#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pcdn_sdk_callback.h"
#include "resbuffer/apk/speed_window.h"

namespace kelt_pcdn::main_access {

class PcdnApkSdk;
struct ApkTaskRecord;

/// The code that the host sees for one of the core's.
uint32_t mapApkErrorCode(uint32_t code);

/// Receives the events of the whole-file engine's inner tasks: checks and stores their blocks, and tells the host.
/// Runs on "pcdn_callback", under the engine lock.
class PcdnApkSdkCallBack final : public IPcdnSdkCallBack {
 public:
  explicit PcdnApkSdkCallBack(PcdnApkSdk& engine) : engine_(engine) {}

  void onFileSize(uint32_t innerId, uint64_t fileSize) override;
  void onData(uint32_t innerId, uint64_t offset, std::string_view data, DataSource source) override;
  void onProgress(uint32_t innerId, uint64_t total, uint64_t downloaded, uint64_t extra) override;
  void onComplete(uint32_t innerId, const std::string& stat) override;
  void onError(uint32_t innerId, uint32_t code, const std::string& stat) override;
  void onGetNetState() override;
  void onCacheOffset(uint32_t /*innerId*/, uint64_t /*offset*/) override {}
  void onHeaders(uint32_t /*innerId*/, const http_client::Headers& /*headers*/) override {}

  // Any thread, without the lock.
  uint64_t speed() const { return speed_.speed(nowMs()); }
  uint32_t lastErrorCode() const { return last_error_; }
  /// Forgets the last error and the speed, as the engine's uninitialisation does. Under the engine lock.
  void reset() {
    last_error_ = 0;
    speed_.reset();
  }

 private:
  template <typename Handler>
  void withTask(uint32_t innerId, Handler handler);

  bool takeFileSize(ApkTaskRecord& task, uint64_t fileSize);
  bool reportSizeOnce(ApkTaskRecord& task);
  void store(ApkTaskRecord& task, uint32_t piece, std::string_view data);
  void failChangedFile(ApkTaskRecord& task);

  PcdnApkSdk& engine_;
  SpeedWindow speed_;
  std::atomic<uint32_t> last_error_{0};
};

}  // namespace kelt_pcdn::main_access
