#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "http_client/http_client.h"
#include "support/wait.h"

namespace http_client {

/// What a caller hears of one request. Read it once `ends` is set.
struct Fetch final : IHttpCallback {
  void OnHttpResponse(const std::shared_ptr<_HttpResponse>& response) override {
    if (!first) first = response;
    body += response->data->view();
    if (onResponse) onResponse(response->id);
  }
  void OnTlsError(uint32_t /*id*/, TlsErrno /*code*/) override {}
  void OnHttpDone(uint32_t /*id*/, HttpError errCode, const std::string& /*errReason*/, int httpCode,
                  const common::PieceStat& pieceStat) override {
    error = errCode;
    status = httpCode;
    stat = pieceStat;
    ++ends;
  }

  std::shared_ptr<_HttpResponse> first;
  std::string body;
  HttpError error{};
  int status = 0;
  common::PieceStat stat;
  std::atomic<int> ends = 0;
  std::function<void(uint32_t id)> onResponse;
};

class ClientFixture : public testing::Test {
 protected:
  ClientFixture() {
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    dns_->startThread();
    restartClient();
  }
  ~ClientFixture() override {
    HttpClient::DeInit();
    for (const auto& fetch : finished_) EXPECT_EQ(fetch->ends, 1);
  }

  void restartClient() {
    HttpClient::DeInit();
    HttpClient::Init(nullptr, dns_, true);
  }

  /// Runs the request to its end, calling `meanwhile` as it waits.
  const Fetch& fetch(_HttpRequest request, const std::function<void()>& meanwhile = nullptr) {
    if (!meanwhile) request.connectTimeout = 0;  // No deadline of ours may pass on a slow machine.
    const auto& result = finished_.emplace_back(std::make_shared<Fetch>());
    HttpClient::AddRequest(request, result);
    EXPECT_TRUE(test::waitUntil([&] {
      if (meanwhile) meanwhile();
      return result->ends != 0;
    })) << request.url;
    return *result;
  }

 private:
  std::shared_ptr<kelt_pcdn::DnsManager> dns_ = std::make_shared<kelt_pcdn::DnsManager>();
  std::vector<std::shared_ptr<Fetch>> finished_;
};

}  // namespace http_client
