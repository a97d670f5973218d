#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/dns_manager.h"
#include "http_client/http_types.h"
#include "http_client/http_url.h"
#include "http_client/parse/http_parser.h"
#include "http_client/proxy_settings.h"
#include "http_client/tcp_pool.h"

namespace http_client {

/// Carries one request from its URL to exactly one OnHttpDone, or to a silent cancel: resolve, connect, send, parse,
/// and again for each redirect. On the client's thread. Its owner calls CancelRequest before dropping it, and does
/// neither from inside one of the link's own calls.
class HttpLink final : public common::ITcpLinkCallBack,
                       public kelt_pcdn::IDnsResolveCallBack,
                       public HttpParseCallBack,
                       public std::enable_shared_from_this<HttpLink> {
 public:
  HttpLink(uint32_t id, IHttpCallback& callback, TcpPool& pool, std::shared_ptr<kelt_pcdn::DnsManager> dns,
           const ProxySettings& proxy, std::shared_ptr<common::WorkThread> thread);
  ~HttpLink() override;

  /// Starts at `url`: the request's own, or where the redirect cache says that it leads.
  void request(_HttpRequest request, std::string url);
  void CancelRequest(bool closeLink);
  void SetRecvLimitSpeed(uint32_t speed) { request_.maxRecvSpeed = speed; }

  signals::Signal<uint32_t> SignalFinished;
  signals::Signal<uint32_t> SignalFailed;
  /// From and to.
  signals::Signal<const std::string&, const std::string&> SignalRedirect;
  /// The URL that the caller asked for, when its redirects led to a failure.
  signals::Signal<const std::string&> SignalRedirectFailed;

 private:
  // The numbers appear in logs and flow records.
  enum class State : uint32_t { kCreated, kResolving, kConnecting, kRequestSent, kReceiving, kFinished, kFailed };
  using Mark = common::PieceStat::Timeline::Mark;

  // Getting a connection
  void requestAux(const std::string& url);
  HttpError checkUrl() const;
  void resolve();
  void onDnsResolved(const std::string& /*host*/, const std::deque<uint32_t>& /*ipv4s*/) override {}
  void onDnsResolvedAddrs(const std::string& host, const std::deque<common::IPAddress>& addresses) override;
  void onDnsResolvedInternal(const std::string& host, const std::deque<common::IPAddress>& addresses);
  void onDnsTimeout();
  void reconnect(const common::IPAddress& address);
  void freeConnection(bool reset);

  // The exchange
  void onTcpConnect() override;
  void completeHeaders();
  void sendRequest();
  void orderMoreBytes();
  void onTcpDataSend(uint32_t total, uint32_t left) override;
  void onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) override;
  void onFirstBytes();
  void parse(const std::shared_ptr<common::MemBuffer>& data);
  void onTcpDisconnect(common::TcpError code) override;
  void onBrokenWhileReceiving(bool peerClosed);
  void onTlsError(int code) override;

  // The answer
  void onHttpStatusLine(char major, char minor, int code, std::string_view message) override;
  void onHttpHeader(std::string_view name, std::string_view value) override;
  bool onHttpHeadersComplete() override;
  void onHttpData(std::shared_ptr<common::MemBuffer> data) override;
  void onHttpPartData(int index, std::string_view data) override;
  void deliver(std::shared_ptr<common::MemBuffer> data);
  // The headers with `data`, which may be null.
  void handOver(std::shared_ptr<common::MemBuffer> data);
  bool fitsRange(uint64_t length) const;
  void onMessageComplete();
  void onRedirect();

  // The end
  void done();
  void callback(HttpError error);
  void report(HttpError error, State stateAtEnd);
  void stopWaiting();

  void armDeadline(uint32_t timeoutMs);
  void checkTimeout();
  void mark(Mark mark);
  void countRedirect(const std::string& url, bool fromCache);
  bool isRedirected() const { return stat_.redirectCount != 0; }
  int status() const { return parser_ ? parser_->head().status : 0; }
  const std::string& dnsHost() const { return is_proxy_ ? proxy_.proxyHost : target_.host; }

  const uint32_t id_;
  IHttpCallback& callback_;
  TcpPool& pool_;
  const std::shared_ptr<kelt_pcdn::DnsManager> dns_;
  const ProxySettings& proxy_;

  _HttpRequest request_;
  State state_ = State::kCreated;
  bool is_proxy_ = false;
  uint32_t redirects_followed_ = 0;

  // Of the current URL
  std::string url_;
  HttpUrl target_;
  common::SockAddr server_;
  TcpPool::Link tcp_link_;
  uint32_t unfinished_sends_ = 0;
  std::optional<HttpParser> parser_;
  std::shared_ptr<common::MemBuffer> pending_;  // Received, and not yet parsed.
  _HttpResponse response_;                      // What goes with the next delivery.
  uint64_t received_ = 0;

  std::optional<uint32_t> deadline_;
  common::TaskId dns_timer_ = common::kNoTask;
  uint32_t start_time_ = 0;
  uint32_t first_connect_start_ = 0;
  uint32_t connect_start_ = 0;
  uint32_t connect_end_ = 0;
  uint32_t redirect_cost_ = 0;
  common::PieceStat stat_;

  common::TaskScope work_;
};

}  // namespace http_client
