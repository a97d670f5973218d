#include "http_client/http_client.h"

#include "http_client/http_client_worker.h"

namespace http_client {

HttpClient::HttpClient() : worker_(std::make_unique<http_lib::HttpClientWorker>()) {}

HttpClient::~HttpClient() = default;

HttpClient* HttpClient::Instance() {
  static platform::ProcessWide<HttpClient> client;
  return &client.value;
}

void HttpClient::Init(std::shared_ptr<common::WorkThread> thread, std::shared_ptr<kelt_pcdn::DnsManager> dns,
                      bool enable302Cache) {
  Instance()->worker_->Init(std::move(thread), std::move(dns), enable302Cache);
}

void HttpClient::DeInit() { Instance()->worker_->DeInit(); }

uint32_t HttpClient::AddRequest(const _HttpRequest& request, std::shared_ptr<IHttpCallback> callback) {
  return Instance()->worker_->AddRequest(request, std::move(callback));
}

bool HttpClient::CancelRequest(uint32_t id) {
  Instance()->worker_->CancelRequest(id);
  return true;
}

void HttpClient::SetRecvLimitSpeed(uint32_t id, uint32_t speed) { Instance()->worker_->SetRecvLimitSpeed(id, speed); }

}  // namespace http_client
