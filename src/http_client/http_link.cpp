#include "http_client/http_link.h"

#include "base/log.h"
#include "base/url.h"
#include "http_client/request_text.h"

namespace http_client {
namespace {

using BodyMode = HttpParser::BodyMode;
using kelt_pcdn::formatText;
using kelt_pcdn::maskUrl;
using kelt_pcdn::nowMs;

constexpr uint32_t kDnsTimeoutMs = 10000;
constexpr uint32_t kConnectTimeoutMs = 3000;
constexpr uint32_t kDeadlineCheckPeriodMs = 200;
constexpr uint32_t kReceiveOrderBytes = 512000;
constexpr uint32_t kMaxUnparsedBytes = 102400;
constexpr uint32_t kMaxRedirects = 20;

enum class StatusClass { kNone = 0, kInterim = 1, kSuccess = 2, kRedirect = 3, kClientError = 4, kServerError = 5 };

StatusClass classOf(int status) { return status < 600 ? static_cast<StatusClass>(status / 100) : StatusClass::kNone; }

}  // namespace

HttpLink::HttpLink(uint32_t id, IHttpCallback& callback, TcpPool& pool, std::shared_ptr<kelt_pcdn::DnsManager> dns,
                   const ProxySettings& proxy, std::shared_ptr<common::WorkThread> thread)
    : id_(id), callback_(callback), pool_(pool), dns_(std::move(dns)), proxy_(proxy), work_(std::move(thread)) {
  LOG_INFO("[HttpLink id:%lu]create httplink, %p", id_, this);
}

HttpLink::~HttpLink() {
  LOG_NOTICE("[HttpLink id:%lu] ~HttpLink,%p\n", id_, this);
  dns_->removeHandler(this);
}

void HttpLink::request(_HttpRequest request, std::string url) {
  request_ = std::move(request);
  stat_.url = maskUrl(request_.url);
  stat_.rangeStart = static_cast<uint64_t>(request_.rangeStart);
  stat_.rangeEnd = static_cast<uint64_t>(request_.rangeEnd);
  if (request_.isGetFileSize && request_.rangeStart >= 0) request_.rangeStart = request_.rangeEnd = 0;
  if (url != request_.url) countRedirect(url, true);
  is_proxy_ = proxy_.useProxyFor(parseUrl(url).host);

  work_.post([this, url = std::move(url)] {
    start_time_ = nowMs();
    checkTimeout();
    requestAux(url);
  });
}

void HttpLink::CancelRequest(bool closeLink) {
  LOG_INFO("[HttpLink id:%lu]cancel request, %p", id_, this);
  state_ = State::kFinished;
  stopWaiting();
  freeConnection(closeLink);
}

// ---- Getting a connection

void HttpLink::requestAux(const std::string& url) {
  url_ = url;
  target_ = parseUrl(url_);
  if (const HttpError error = checkUrl(); error != HttpError::kSuccess) return callback(error);
  LOG_DEBUG("[HttpLink id:%lu] m_ishttps %d m_isproxy %d, reqHost '%s', reqDnsHost: '%s'\n", id_, 0, is_proxy_,
            target_.host, dnsHost());

  armDeadline(request_.connectTimeout);
  if (common::SockAddr literal; literal.setIp(dnsHost())) {
    reconnect(literal.getIPAddress());
  } else {
    resolve();
  }
}

HttpError HttpLink::checkUrl() const {
  const HttpError unusable = isRedirected() ? HttpError::kBadRedirect : HttpError::kBadRequest;
  if (!isSafeToSend(url_, request_.extOption)) return unusable;
  if (target_.scheme != "http") return HttpError::kUnsupportedScheme;
  return target_.host.empty() || target_.port == 0 ? unusable : HttpError::kSuccess;
}

void HttpLink::resolve() {
  state_ = State::kResolving;
  dns_timer_ = work_.postAfter(kDnsTimeoutMs, [this] { onDnsTimeout(); });
  dns_->addTaskHosts(dnsHost(), this);
}

// On "pcdn_dns".
void HttpLink::onDnsResolvedAddrs(const std::string& host, const std::deque<common::IPAddress>& addresses) {
  work_.post([this, host, addresses] { onDnsResolvedInternal(host, addresses); });
}

void HttpLink::onDnsResolvedInternal(const std::string& host, const std::deque<common::IPAddress>& addresses) {
  LOG_INFO("[HttpLink id:%lu]dns %s internal %p", id_, host, this);
  if (state_ != State::kResolving || host != dnsHost()) return;
  dns_->removeHandler(this);
  work_.cancel(dns_timer_);

  // A resolver that blocks a name answers the any-address, and a connect there reaches this very machine.
  if (addresses.empty() || addresses.front().isAny()) return callback(HttpError::kDnsFailed);
  mark(Mark::kDns);
  reconnect(addresses.front());
}

void HttpLink::onDnsTimeout() { callback(HttpError::kDnsFailed); }

void HttpLink::reconnect(const common::IPAddress& address) {
  connect_start_ = nowMs();
  if (redirects_followed_ == 0) first_connect_start_ = connect_start_;
  server_ = {address, is_proxy_ ? proxy_.proxyPort : target_.port};
  tcp_link_ = pool_.GetTcpLink(shared_from_this(), work_.thread(), server_);
  if (!tcp_link_) return callback(HttpError::kNoConnection);

  state_ = State::kConnecting;
  stat_.socket = static_cast<uint32_t>(tcp_link_->GetFd());
  stat_.ip = server_.ipString();
  stat_.port = server_.getPort();
  mark(Mark::kConnectStart);
  LOG_DEBUG("[HttpLink id:%lu]connecting %p tcplink %p isconnected %d", id_, this, tcp_link_.get(),
            tcp_link_->isConnected());

  if (tcp_link_->isConnected()) return onTcpConnect();
  ++stat_.connCount;
  if (!tcp_link_->Connect(server_, kConnectTimeoutMs)) callback(HttpError::kConnectFailed);
}

void HttpLink::freeConnection(bool reset) {
  // What is left of a request that was answered early would run into the next one.
  reset = reset || request_.closeAfterUse || unfinished_sends_ != 0;
  if (tcp_link_) pool_.FreeTcpLink(std::exchange(tcp_link_, nullptr), reset);
}

// ---- The exchange

void HttpLink::onTcpConnect() {
  connect_end_ = nowMs();
  stat_.connCost = connect_end_ - connect_start_;
  mark(Mark::kConnectEnd);
  LOG_INFO("[HttpLink id:%lu]connected %p", id_, this);

  parser_.emplace(*this, request_.type == HttpMethod::kHead);
  response_ = {};
  pending_.reset();
  completeHeaders();
  sendRequest();
  state_ = State::kRequestSent;
  orderMoreBytes();
}

void HttpLink::completeHeaders() {
  Headers& headers = request_.extOption;
  if (isRedirected() || !headers.contains("Host")) headers["Host"] = target_.authority();
  if (request_.rangeStart >= 0) {
    headers["Range"] = request_.rangeEnd >= 0 ? formatText("bytes=%lld-%lld", request_.rangeStart, request_.rangeEnd)
                                              : formatText("bytes=%lld-", request_.rangeStart);
  }
  if (!request_.body.empty()) headers["Content-Length"] = std::to_string(request_.body.size());
}

void HttpLink::sendRequest() {
  const std::string target = is_proxy_ ? url_.substr(0, url_.find('#')) : target_.path;
  const std::string text = requestText(request_.type, target, request_.extOption);
  const std::string body = std::exchange(request_.body, {});
  LOG_DEBUG("[HttpLink id:%lu] (header: %lu, data: %lu)request: '%s'\n", id_, text.size(), body.size(),
            loggableRequestText(request_.type, target, request_.extOption));

  unfinished_sends_ = body.empty() ? 1 : 2;
  tcp_link_->Send(text, request_.maxSendSpeed);
  if (!body.empty()) tcp_link_->Send(body, request_.maxSendSpeed);
}

void HttpLink::orderMoreBytes() {
  if (!tcp_link_->Recv(kReceiveOrderBytes, request_.maxRecvSpeed)) callback(HttpError::kConnectFailed);
}

void HttpLink::onTcpDataSend(uint32_t /*total*/, uint32_t left) {
  if (left == 0) --unfinished_sends_;
}

void HttpLink::onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) {
  armDeadline(request_.timeout);
  if (kind == common::TcpRecvKind::kComplete) return orderMoreBytes();
  if (state_ == State::kRequestSent) onFirstBytes();
  if (state_ != State::kReceiving) return callback(HttpError::kUnexpectedData);
  parse(data);
}

void HttpLink::onFirstBytes() {
  state_ = State::kReceiving;
  stat_.firstPacketCost = nowMs() - connect_end_;
  response_.firstPktCost = nowMs() - connect_start_;
  mark(Mark::kFirstPacket);
}

void HttpLink::parse(const std::shared_ptr<common::MemBuffer>& data) {
  if (pending_) {
    pending_->append(data->view());
  } else {
    pending_ = data;
  }
  switch (parser_->execute(pending_)) {
    case HttpParser::Result::kComplete: return onMessageComplete();
    case HttpParser::Result::kMalformed: return callback(HttpError::kMalformedResponse);
    case HttpParser::Result::kRefused: return callback(HttpError::kLengthMismatch);
    case HttpParser::Result::kNeedMore:
      if (pending_ && pending_->length() >= kMaxUnparsedBytes) callback(HttpError::kTooMuchUnparsed);
  }
}

void HttpLink::onTcpDisconnect(common::TcpError code) {
  freeConnection(true);
  switch (state_) {
    case State::kConnecting: return callback(HttpError::kConnectFailed);
    case State::kRequestSent: return callback(HttpError::kBrokenBeforeResponse);
    case State::kReceiving: return onBrokenWhileReceiving(code == common::TcpError::kPeerClosed);
    default: return;
  }
}

void HttpLink::onBrokenWhileReceiving(bool peerClosed) {
  const StatusClass statusClass = classOf(status());
  if (statusClass == StatusClass::kNone) return callback(HttpError::kBrokenBeforeStatus);
  if (peerClosed && statusClass == StatusClass::kRedirect && request_.isFollow) return onRedirect();
  if (peerClosed && parser_->awaitsClose()) {
    // Only a success whose body runs until the close ends in the receiving state: any other answer has finished.
    if (statusClass != StatusClass::kSuccess) state_ = State::kFinished;
    return done();
  }

  switch (statusClass) {
    case StatusClass::kSuccess: return callback(HttpError::kBrokenInBody);
    case StatusClass::kRedirect: return callback(HttpError::kBrokenInRedirect);
    default: return callback(HttpError::kBrokenInErrorBody);
  }
}

void HttpLink::onTlsError(int code) { callback_.OnTlsError(id_, code); }

// ---- The answer

void HttpLink::onHttpStatusLine(char major, char minor, int code, std::string_view message) {
  LOG_NOTICE("[HttpLink id:%lu] version: %c.%c, code: %d, message: %s", id_, major, minor, code, message);
  response_.headers.clear();
}

void HttpLink::onHttpHeader(std::string_view name, std::string_view value) {
  response_.headers[std::string(name)] = value;
  LOG_DEBUG("[HttpLink id:%lu] name: %s, value: %s", id_, name, kelt_pcdn::maskHeaderValue(name, value));
}

bool HttpLink::onHttpHeadersComplete() {
  const HttpParser::Head& head = parser_->head();
  if (classOf(head.status) == StatusClass::kSuccess && head.bodyMode == BodyMode::kByLength) {
    if (!fitsRange(*head.contentLength)) return false;
    response_.contentLength = static_cast<int64_t>(*head.contentLength);
  }
  mark(Mark::kHead);
  // No byte can satisfy a size request to an empty resource, and its refusal is the only answer that says the size.
  if (request_.isGetFileSize && head.status == kStatusRangeNotSatisfiable) handOver(nullptr);
  return true;
}

void HttpLink::onHttpData(std::shared_ptr<common::MemBuffer> data) {
  LOG_DEBUG("[HttpLink id:%lu] rest: %lld, length: %lld, len: %ld", id_, parser_->rest(),
            parser_->head().contentLength.value_or(-1), data->length());
  deliver(std::move(data));
}

void HttpLink::onHttpPartData(int /*index*/, std::string_view data) {
  deliver(std::make_shared<common::MemBuffer>(data));
}

void HttpLink::deliver(std::shared_ptr<common::MemBuffer> data) {
  if (request_.isFollow && status() != 200 && status() != 206) return;
  received_ += data->length();
  handOver(std::move(data));
}

void HttpLink::handOver(std::shared_ptr<common::MemBuffer> data) {
  const auto response = std::make_shared<_HttpResponse>(std::exchange(response_, {}));
  response->id = id_;
  response->status = status();
  response->data = std::move(data);
  response->redirectCost = redirect_cost_;
  callback_.OnHttpResponse(response);
}

/// A closed range must come whole, unless the resource ends inside it.
bool HttpLink::fitsRange(uint64_t length) const {
  if (request_.rangeStart < 0 || request_.rangeEnd < 0) return true;
  const auto first = static_cast<uint64_t>(request_.rangeStart);
  const auto last = static_cast<uint64_t>(request_.rangeEnd);
  const uint64_t total = parser_->head().total;
  if (first > last + 1 || length == last + 1 - first) return true;
  return total > 0 && first <= total && last >= total && length == total - first;
}

void HttpLink::onMessageComplete() {
  state_ = State::kFinished;
  mark(Mark::kDataEnd);
  if (pending_) return callback(HttpError::kMalformedResponse);
  if (request_.isFollow && classOf(status()) == StatusClass::kRedirect) return onRedirect();
  done();
}

void HttpLink::onRedirect() {
  freeConnection(true);
  redirect_cost_ = nowMs() - first_connect_start_;
  const std::string_view location = kelt_pcdn::Utils::trim(response_.headers["Location"]);
  if (location.empty() || ++redirects_followed_ > kMaxRedirects) return callback(HttpError::kBadRedirect);

  const std::string url = resolveLocation(url_, location);
  SignalRedirect(url_, url);
  countRedirect(url, false);
  request_.extOption.erase("Content-Length");  // The body went with the first request only.
  requestAux(url);
}

// ---- The end

void HttpLink::done() {
  LOG_DEBUG("[HttpLink id:%lu] done!\n", id_);
  const HttpParser::Head& head = parser_->head();
  const StatusClass statusClass = classOf(head.status);
  const bool isOneRange = head.bodyMode != BodyMode::kNone && head.bodyMode != BodyMode::kMultipart;
  if (statusClass == StatusClass::kSuccess && isOneRange && !fitsRange(received_)) {
    return callback(HttpError::kLengthMismatch);
  }

  // The pool and the cache come first, for a caller that answers the news with its next request.
  freeConnection(!head.keepAlive);
  if (isRedirected() && statusClass >= StatusClass::kClientError) SignalRedirectFailed(request_.url);
  report(HttpError::kSuccess, std::exchange(state_, State::kFinished));
  SignalFinished(id_);
}

void HttpLink::callback(HttpError error) {
  LOG_ERROR("[HttpLink id:%lu]: id,host,ip,port(%s,%s,%hu) state(%d) errCode(%d) originurl: %s dnstry: 0, tcptry: 0\n",
            id_, target_.host, server_.ipString(), target_.port, state_, error, stat_.url);
  freeConnection(true);
  if (isRedirected()) SignalRedirectFailed(request_.url);
  dns_->eraseFrontHostIp(dnsHost());
  report(error, std::exchange(state_, State::kFailed));
  SignalFailed(id_);
}

// With the connection gone and nothing waiting, nothing can call the link again: hence the one report.
void HttpLink::report(HttpError error, State stateAtEnd) {
  stopWaiting();
  stat_.errCode = static_cast<uint32_t>(error);
  stat_.statusCode = static_cast<uint32_t>(status());
  stat_.linkState = static_cast<uint32_t>(stateAtEnd);
  stat_.totalCost = nowMs() - start_time_;
  callback_.OnHttpDone(id_, error, "", status(), stat_);
}

void HttpLink::stopWaiting() {
  dns_->removeHandler(this);  // First, or an answer could be posted behind the cancel.
  work_.cancelAll();
}

// ---- Deadline and bookkeeping

void HttpLink::armDeadline(uint32_t timeoutMs) {
  deadline_ = timeoutMs != 0 ? std::optional(nowMs() + timeoutMs) : std::nullopt;
}

void HttpLink::checkTimeout() {
  if (!deadline_ || !common::timeReached(nowMs(), *deadline_)) {
    work_.postAfter(kDeadlineCheckPeriodMs, [this] { checkTimeout(); });
  } else if (state_ == State::kResolving) {
    onDnsTimeout();
  } else {
    callback(HttpError::kTimeout);
  }
}

void HttpLink::mark(Mark mark) {
  (isRedirected() ? stat_.redirectTimeline : stat_.timeline).set(mark, nowMs() - start_time_);
}

void HttpLink::countRedirect(const std::string& url, bool fromCache) {
  ++stat_.redirectCount;
  stat_.redirectUrl = maskUrl(url);
  stat_.redirectFromCache = fromCache;
}

}  // namespace http_client
