#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http_client/http_types.h"

namespace kelt_pcdn::main_access {

// Where the bytes of a delivered block came from.
enum class DataSource : uint8_t { kOther = 0, kClientPeer = 2, kEdgeNode = 3, kSeed = 4, kHttp = 7 };

// Receives the events of the tasks that were started with it, on "pcdn_callback". Arguments are
// valid only during the call. `stat` is a text of key=value pairs.
class IPcdnSdkCallBack {
 public:
  virtual ~IPcdnSdkCallBack() = default;

  virtual void onFileSize(uint32_t taskId, uint64_t fileSize) = 0;
  virtual void onCacheOffset(uint32_t taskId, uint64_t offset) = 0;
  virtual void onHeaders(uint32_t taskId, const http_client::Headers& headers) = 0;
  virtual void onProgress(uint32_t taskId, uint64_t total, uint64_t downloaded, uint64_t extra) = 0;
  virtual void onData(uint32_t taskId, uint64_t offset, std::string_view data, DataSource source) = 0;
  // The API layer has forgotten the task before either of these two is called.
  virtual void onComplete(uint32_t taskId, const std::string& stat) = 0;
  virtual void onError(uint32_t taskId, uint32_t code, const std::string& stat) = 0;
  virtual void onGetNetState() = 0;
};

// What the callback queue needs to know of the API layer. Any thread.
class CallbackRouter {
 public:
  virtual ~CallbackRouter() = default;

  virtual bool isPaused() const = 0;
  // Null for a task that has ended or was stopped.
  virtual IPcdnSdkCallBack* getTaskCallback(uint32_t taskId) const = 0;
  virtual void eraseTask(uint32_t taskId) = 0;
};

}  // namespace kelt_pcdn::main_access
