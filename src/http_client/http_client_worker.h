#pragma once

#include <map>
#include <memory>
#include <optional>

#include "base/critical_section.h"
#include "http_client/http_302_cache.h"
#include "http_client/http_link.h"

namespace http_client::http_lib {

/// The engine behind HttpClient: numbers requests on the caller's thread, runs one HttpLink for each on the client's
/// thread, and passes the links' results to whoever has not cancelled.
class HttpClientWorker final : public signals::Receiver, private IHttpCallback {
 public:
  HttpClientWorker();
  ~HttpClientWorker() override;

  void Init(std::shared_ptr<common::WorkThread> thread, std::shared_ptr<kelt_pcdn::DnsManager> dns,
            bool enable302Cache);
  void DeInit();
  uint32_t AddRequest(const _HttpRequest& request, std::shared_ptr<IHttpCallback> callback);
  void CancelRequest(uint32_t id);
  void SetRecvLimitSpeed(uint32_t id, uint32_t speed);
  /// An empty text stands for its environment variable. False, and no change, for a proxy that is not "http".
  bool SetProxy(bool use, const std::string& httpProxy, const std::string& noProxy);

 private:
  // On the client's thread.
  void startLink(uint32_t id, _HttpRequest request, std::string url);
  void cancelRequest(uint32_t id, bool closeLink);
  void setProxy(const ProxySettings& proxy);
  void sweepPool();
  void cancelEverything();
  void onRequestFinished(uint32_t id);
  void onRequestFailed(uint32_t id);
  void onRedirectUrl(const std::string& from, const std::string& to);
  void onRedirectUrlFailed(const std::string& url);
  void OnHttpResponse(const std::shared_ptr<_HttpResponse>& response) override;
  void OnTlsError(uint32_t id, TlsErrno code) override;
  void OnHttpDone(uint32_t id, HttpError errCode, const std::string& errReason, int httpCode,
                  const common::PieceStat& stat) override;
  template <typename Call>
  void tellCaller(uint32_t id, Call call);

  // The client's thread's own.
  TcpPool pool_;
  ProxySettings proxy_;
  std::map<uint32_t, std::shared_ptr<HttpLink>> links_;

  kelt_pcdn::CriticalSection lock_;  // Guards the rest, and is held while a caller's callback runs.
  std::map<uint32_t, std::shared_ptr<IHttpCallback>> callbacks_;
  uint32_t last_id_ = 0;
  Http302Cache redirect_cache_;

  // Set by Init, and cleared on the client's thread: tasks there may read them without the lock.
  std::shared_ptr<kelt_pcdn::DnsManager> dns_;
  bool enable_302_cache_ = false;
  bool owns_thread_ = false;
  std::optional<common::TaskScope> work_;
};

}  // namespace http_client::http_lib
