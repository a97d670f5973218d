#pragma once

#include "engine/pcdn_sdk_callback.h"

namespace kelt_pcdn::main_access {

class PcdnResSdk;

// Turns the events of the exported engine's tasks into the host's callbacks, with the host's task
// ids and error codes. Runs on "pcdn_callback" and calls the host under the engine lock.
class PcdnResSdkCallBack final : public IPcdnSdkCallBack {
 public:
  explicit PcdnResSdkCallBack(PcdnResSdk& engine) : engine_(engine) {}

  void onFileSize(uint32_t taskId, uint64_t fileSize) override;
  void onHeaders(uint32_t taskId, const http_client::Headers& headers) override;
  void onData(uint32_t taskId, uint64_t offset, std::string_view data, DataSource source) override;
  void onComplete(uint32_t taskId, const std::string& stat) override;
  void onError(uint32_t taskId, uint32_t code, const std::string& stat) override;
  void onGetNetState() override;

  // The host has no callback for these.
  void onCacheOffset(uint32_t /*taskId*/, uint64_t /*offset*/) override {}
  void onProgress(uint32_t /*taskId*/, uint64_t /*total*/, uint64_t /*downloaded*/, uint64_t /*extra*/) override {}

 private:
  template <typename Handler>
  void withTask(uint32_t taskId, Handler handler);

  PcdnResSdk& engine_;
};

}  // namespace kelt_pcdn::main_access
