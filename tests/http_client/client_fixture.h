#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "http_client/http_client.h"
#include "platform/clock.h"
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

  /// Without a thread the client makes its own.
  void restartClient(std::shared_ptr<common::WorkThread> thread = nullptr) {
    HttpClient::DeInit();
    HttpClient::Init(std::move(thread), dns_, true);
  }
  /// From now on the client runs on a thread of the test's, so that advance() can wait for it.
  void runOnTestThread() { restartClient(test_thread_.get()); }
  /// Moves the clock, then returns once the client's thread has run what fell due: a thread that runs late would
  /// otherwise see many steps at once, and a deadline pass long after its time.
  void advance(platform::ManualClock& clock, uint32_t ms) const {
    clock.advance(ms);
    test_thread_.call([] {});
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
  const test::RunningThread test_thread_{"http_client"};  // Outlives the client, which the destructor ends.
  std::shared_ptr<kelt_pcdn::DnsManager> dns_ = std::make_shared<kelt_pcdn::DnsManager>();
  std::vector<std::shared_ptr<Fetch>> finished_;
};

}  // namespace http_client
