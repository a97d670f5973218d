#include "http_client/http_client_worker.h"

#include "base/log.h"
#include "base/url.h"
#include "http_client/http_client.h"

namespace http_client::http_lib {
namespace {

using kelt_pcdn::AutoLock;

constexpr uint32_t kIdleConnectionTimeoutMs = 30000;
constexpr uint32_t kSweepPeriodMs = 1000;
constexpr size_t kRedirectCacheCapacity = 20;

std::string orEnvironment(const std::string& text, const char* variable) {
  return text.empty() ? platform::environmentValue(variable).value_or("") : text;
}

void logRequest(const _HttpRequest& request) {
  LOG_INFO(
      "[HttpClient] Add Request, url:%s, range:[%lld-%lld], type:%u, maxRecvSpeed:%u, maxSendSpeed:%u, timeout:%u, "
      "isFollow:%d, isGetFileSize:%d, extOption:",
      kelt_pcdn::maskUrl(request.url), request.rangeStart, request.rangeEnd, request.type, request.maxRecvSpeed,
      request.maxSendSpeed, request.timeout, request.isFollow, request.isGetFileSize);
  for (const auto& [name, value] : request.extOption)
    LOG_INFO("%s : %s", name, kelt_pcdn::maskHeaderValue(name, value));
}

}  // namespace

HttpClientWorker::HttpClientWorker()
    : pool_(TcpPool::kUnlimited, TcpPool::kUnlimited, kIdleConnectionTimeoutMs),
      redirect_cache_(kRedirectCacheCapacity) {
  LOG_INFO("[HttpClient] HttpClient Construct");
}

HttpClientWorker::~HttpClientWorker() {
  DeInit();
  LOG_INFO("[HttpClient] HttpClient Deconstruct");
}

void HttpClientWorker::Init(std::shared_ptr<common::WorkThread> thread, std::shared_ptr<kelt_pcdn::DnsManager> dns,
                            bool enable302Cache) {
  const AutoLock guard(lock_);
  LOG_INFO("[HttpClient] Init HttpClient");
  if (work_ || !dns) return;

  owns_thread_ = thread == nullptr;
  if (owns_thread_) {
    thread = std::make_shared<common::WorkThread>("http_client");
    if (!thread->start()) return;
  }
  dns_ = std::move(dns);
  enable_302_cache_ = enable302Cache;
  work_.emplace(std::move(thread));

  if (!orEnvironment("", "http_proxy").empty()) {
    SetProxy(true, "", "");
    LOG_DEBUG("[HttpClient] have system proxy!");
  }
  work_->post([this] { sweepPool(); });
}

void HttpClientWorker::DeInit() {
  LOG_INFO("[HttpClient] DeInit HttpClient");
  std::unique_lock lock(lock_);
  if (!work_) return;
  const std::shared_ptr<common::WorkThread> thread = work_->thread();
  const bool ownsThread = owns_thread_;
  lock.unlock();  // The thread may be waiting for it.

  thread->syncCallUntilRun([this] { cancelEverything(); }, "the cancel of every request");
  if (ownsThread) thread->stop();
}

void HttpClientWorker::cancelEverything() {
  decltype(callbacks_) callbacks;  // A caller's destructor may call the client, so they go last.
  const AutoLock guard(lock_);
  callbacks.swap(callbacks_);
  work_.reset();
  for (const auto& [id, link] : links_) link->CancelRequest(true);
  links_.clear();
  pool_.clear();
  proxy_ = {};
  dns_.reset();
}

uint32_t HttpClientWorker::AddRequest(const _HttpRequest& request, std::shared_ptr<IHttpCallback> callback) {
  const AutoLock guard(lock_);
  if (!work_) return kInvalidRequestId;
  logRequest(request);

  std::string url = request.url;
  if (enable_302_cache_ && request.use302Cache) redirect_cache_.GetRedirectUrl(request.url, url);

  if (++last_id_ == kInvalidRequestId) last_id_ = 0;
  callbacks_[last_id_] = std::move(callback);
  work_->post([this, id = last_id_, request, url = std::move(url)] { startLink(id, request, url); });
  return last_id_;
}

void HttpClientWorker::CancelRequest(uint32_t id) {
  decltype(callbacks_)::node_type cancelled;
  const AutoLock guard(lock_);
  if (!work_) return;
  cancelled = callbacks_.extract(id);
  LOG_INFO("[HttpClient] cancel request id %u", id);
  work_->post([this, id] { cancelRequest(id, true); });
}

void HttpClientWorker::SetRecvLimitSpeed(uint32_t id, uint32_t speed) {
  const AutoLock guard(lock_);
  if (!work_) return;
  work_->post([this, id, speed] {
    const auto found = links_.find(id);
    if (found != links_.end()) return found->second->SetRecvLimitSpeed(speed);
    LOG_WARN("SetRecvLimitSpeed request failed(no httptask) httptaskid: %u", id);
  });
}

bool HttpClientWorker::SetProxy(bool use, const std::string& httpProxy, const std::string& noProxy) {
  ProxySettings proxy;
  if (use) {
    const HttpUrl address = parseUrl(orEnvironment(httpProxy, "http_proxy"));
    if (address.scheme != "http" || address.host.empty() || address.port == 0) return false;
    proxy = {true, orEnvironment(noProxy, "no_proxy"), address.host, address.port};
    LOG_DEBUG("[HttpClient] 1 isUseProxy true, http_proxy: %s:%u, no_proxy %s", address.host, address.port,
              proxy.noProxy);
  }
  const AutoLock guard(lock_);
  if (work_) work_->post([this, proxy] { setProxy(proxy); });
  return work_.has_value();
}

void HttpClientWorker::setProxy(const ProxySettings& proxy) {
  proxy_ = proxy;
  LOG_INFO("[HttpClient] 2 isUseProxy %s, http_proxy: %s, no_proxy %s", proxy.isUseProxy ? "true" : "false",
           proxy.isUseProxy ? kelt_pcdn::formatText("%s:%u", proxy.proxyHost, proxy.proxyPort) : "", proxy.noProxy);
}

void HttpClientWorker::startLink(uint32_t id, _HttpRequest request, std::string url) {
  const auto link =
      std::make_shared<HttpLink>(id, static_cast<IHttpCallback&>(*this), pool_, dns_, proxy_, work_->thread());
  link->SignalFinished.connect(this, &HttpClientWorker::onRequestFinished);
  link->SignalFailed.connect(this, &HttpClientWorker::onRequestFailed);
  if (enable_302_cache_) link->SignalRedirect.connect(this, &HttpClientWorker::onRedirectUrl);
  link->SignalRedirectFailed.connect(this, &HttpClientWorker::onRedirectUrlFailed);
  links_[id] = link;
  link->request(std::move(request), std::move(url));
}

void HttpClientWorker::cancelRequest(uint32_t id, bool closeLink) {
  const auto link = links_.extract(id);
  if (!link) {
    LOG_WARN("cancel request failed:%u", id);
    return;
  }
  link.mapped()->CancelRequest(closeLink);

  decltype(callbacks_)::node_type ended;
  const AutoLock guard(lock_);
  ended = callbacks_.extract(id);
}

void HttpClientWorker::sweepPool() {
  pool_.OnTimeOut(kelt_pcdn::nowMs());
  work_->postAfter(kSweepPeriodMs, [this] { sweepPool(); });
}

// Posted, so that a link is never destroyed inside its own call.
void HttpClientWorker::onRequestFinished(uint32_t id) {
  work_->post([this, id] { cancelRequest(id, false); });
}

void HttpClientWorker::onRequestFailed(uint32_t id) {
  work_->post([this, id] { cancelRequest(id, true); });
}

void HttpClientWorker::onRedirectUrl(const std::string& from, const std::string& to) {
  const AutoLock guard(lock_);
  redirect_cache_.PushRedirectUrl(from, to);
}

void HttpClientWorker::onRedirectUrlFailed(const std::string& url) {
  const AutoLock guard(lock_);
  redirect_cache_.RemoveRedirectUrl(url);
}

template <typename Call>
void HttpClientWorker::tellCaller(uint32_t id, Call call) {
  std::shared_ptr<IHttpCallback> callback;  // Our own hold on it: it may cancel itself.
  const AutoLock guard(lock_);
  if (const auto found = callbacks_.find(id); found != callbacks_.end()) callback = found->second;
  if (callback) call(*callback);
}

void HttpClientWorker::OnHttpResponse(const std::shared_ptr<_HttpResponse>& response) {
  tellCaller(response->id, [&](IHttpCallback& caller) { caller.OnHttpResponse(response); });
}

void HttpClientWorker::OnTlsError(uint32_t id, TlsErrno code) {
  tellCaller(id, [&](IHttpCallback& caller) { caller.OnTlsError(id, code); });
}

void HttpClientWorker::OnHttpDone(uint32_t id, HttpError errCode, const std::string& errReason, int httpCode,
                                  const common::PieceStat& stat) {
  tellCaller(id, [&](IHttpCallback& caller) { caller.OnHttpDone(id, errCode, errReason, httpCode, stat); });
}

}  // namespace http_client::http_lib
