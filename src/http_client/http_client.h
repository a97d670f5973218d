#pragma once

#include <memory>

#include "base/dns_manager.h"
#include "base/work_thread.h"
#include "http_client/http_types.h"
#include "platform/process_wide.h"

namespace http_client {

namespace http_lib {
class HttpClientWorker;
}

inline constexpr uint32_t kInvalidRequestId = 0xFFFFFFFF;

/// The process's asynchronous HTTP/1.1 client. Any thread may call it; requests run on the thread given to Init.
class HttpClient {
 public:
  static HttpClient* Instance();

  /// Without a thread the client makes its own, "http_client". Reads "http_proxy" and "no_proxy".
  static void Init(std::shared_ptr<common::WorkThread> thread, std::shared_ptr<kelt_pcdn::DnsManager> dns,
                   bool enable302Cache);
  /// Cancels every request. Not from a callback.
  static void DeInit();

  /// kInvalidRequestId outside Init ... DeInit. The first callback may come before this returns.
  static uint32_t AddRequest(const _HttpRequest& request, std::shared_ptr<IHttpCallback> callback);
  /// Waits for a callback in progress; none follows. Always true.
  static bool CancelRequest(uint32_t id);
  /// Bytes per millisecond; takes effect within 512000 bytes.
  static void SetRecvLimitSpeed(uint32_t id, uint32_t speed);

 private:
  friend class platform::ProcessWide<HttpClient>;

  HttpClient();
  ~HttpClient();

  const std::unique_ptr<http_lib::HttpClientWorker> worker_;
};

}  // namespace http_client
