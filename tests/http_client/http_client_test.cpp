/*
 * Runs the HTTP client against a scripted server on this machine and checks what the caller hears:
 * the error, the status, the body and the counters in the stat. Most tests go through the
 * fixture's fetch(), which blocks until the end is reported and keeps the result, so that the
 * fixture's destructor can check that it ended exactly once. Tests in which no end may come add
 * their request directly and watch the callback object instead. Deadlines are reached by moving a
 * manual clock, and name lookups are answered by overrides that last as long as their scope.
 */
#include <future>

#include "http_client/client_fixture.h"
#include "support/log_capture.h"
#include "testnet/content.h"
#include "testnet/loopback.h"
#include "testnet/origin.h"

namespace http_client {
namespace {

using testnet::Origin;

class HttpClientTest : public ClientFixture {
 protected:
  HttpClientTest() { origin_.addResource("file", 2000000); }

  Origin origin_{testnet::ownIp(1)};
};

TEST_F(HttpClientTest, EveryAnswerEndsOnceWithItsCode) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string partial = "HTTP/1.1 206 Partial\r\n";
  std::string endlessHeaders = ok;
  // Each line is complete and can be parsed, so this meets a limit on the headers themselves. The
  // last case, one line of 200000 characters without an end, stays unparsed and gives
  // kTooMuchUnparsed.
  for (int i = 0; i < 100000; ++i) endlessHeaders += "X" + std::to_string(i) + ": value\r\n";
  // Three cases ask for a range and get less. For bytes 8 to 99, two bytes pass if Content-Range
  // gives the total as 10; without it, a Content-Length of 2 against the 92 wanted fails before
  // any body is handed over. With no length at all the shortfall shows only at the close, when
  // both bytes have already gone out.
  const struct {
    std::string answer;
    HttpError error;
    int status;
    const char* body = "";
    _HttpRequest request{};
  } cases[] = {
      {ok + "\r\nuntil close", HttpError::kSuccess, 200, "until close"},
      {"HTTP/1.1 103 Hints\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx", HttpError::kSuccess, 200, "x"},
      {"HTTP/1.1 404 No\r\n\r\nhidden", HttpError::kSuccess, 404},
      {"HTTP/1.1 302 Found\r\n\r\nshown", HttpError::kSuccess, 302, "shown", {.isFollow = false}},
      {ok + "Content-Length: 9\r\n\r\n", HttpError::kSuccess, 200, "", {.type = HttpMethod::kHead}},
      {partial + "Content-Range: bytes 8-9/10\r\nContent-Length: 2\r\n\r\nab",
       HttpError::kSuccess,
       206,
       "ab",
       {.rangeStart = 8, .rangeEnd = 99}},
      {partial + "Content-Length: 2\r\n\r\nab", HttpError::kLengthMismatch, 206, "", {.rangeStart = 8, .rangeEnd = 99}},
      {partial + "\r\nab", HttpError::kLengthMismatch, 206, "ab", {.rangeStart = 0, .rangeEnd = 2}},
      {"", HttpError::kBrokenBeforeResponse, 0},
      {"HTTP/1.1 2", HttpError::kBrokenBeforeStatus, 0},
      {ok + "X: cut", HttpError::kBrokenInBody, 200},
      {ok + "Content-Length: 3\r\n\r\nab", HttpError::kBrokenInBody, 200, "ab"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", HttpError::kBrokenInBody, 200, "ab"},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\n", HttpError::kBrokenInErrorBody, 500},
      {"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\n", HttpError::kBrokenInRedirect, 302, "", {.isFollow = false}},
      {"HTTP/1.1 302 Found\r\n\r\n", HttpError::kBadRedirect, 302},
      {"HTTP/1.1 302 Found\r\nLocation: /a\nInjected: 1\r\n\r\n", HttpError::kBadRedirect, 302},
      {ok + "Content-Length: 1\r\n\r\nxy", HttpError::kMalformedResponse, 200, "x"},
      {endlessHeaders, HttpError::kMalformedResponse, 200},
      {ok + "X: " + std::string(200000, 'x'), HttpError::kTooMuchUnparsed, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 100));
    origin_.addRawAnswer("raw", c.answer);
    _HttpRequest request = c.request;
    request.url = origin_.url("raw");
    // Keeps a case's connection from serving the next one, whose outcome would then hang on when
    // the close is noticed.
    request.closeAfterUse = true;
    const Fetch& result = fetch(request);
    EXPECT_EQ(std::tuple(result.error, result.status, result.body), std::tuple(c.error, c.status, c.body));
  }
}

TEST_F(HttpClientTest, RefusesWhatItCannotSendSafely) {
  const platform::ResolverOverride noSuchHost(
      [](const std::string&) { return platform::Resolution{platform::Resolution::Status::kFailed}; });
  const platform::ResolverOverride blocked([](const std::string& host) -> std::optional<platform::Resolution> {
    if (host != "blocked.test") return std::nullopt;
    return platform::Resolution{.addresses = {platform::mapIpv4(0)}};  // How a filtering resolver says no.
  });
  const std::pair<_HttpRequest, HttpError> cases[] = {
      {{.url = "https://localhost/file"}, HttpError::kUnsupportedScheme},
      {{.url = "http:///file"}, HttpError::kBadRequest},
      {{.url = "http://localhost:65616/file"}, HttpError::kBadRequest},
      {{.url = origin_.url("file HTTP/1.1\r\n\r\nGET /other")}, HttpError::kBadRequest},
      {{.url = origin_.url("file"), .extOption = {{"X", "1\r\nY: 2"}}}, HttpError::kBadRequest},
      {{.url = "http://missing.test/file"}, HttpError::kDnsFailed},
      {{.url = "http://blocked.test:" + std::to_string(origin_.port()) + "/file"}, HttpError::kDnsFailed},
      {{.url = "http://" + testnet::ownIpText(2) + ":1/file"}, HttpError::kConnectFailed},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(fetch(request).error, error) << request.url;
  // Catches a request that was refused only after a connection had been opened.
  EXPECT_EQ(origin_.connectionsAccepted(), 0U);
}

TEST_F(HttpClientTest, OnlyASuccessCutByItsCloseEndsWhileReceiving) {
  constexpr uint32_t kReceiving = 4;
  constexpr uint32_t kFinished = 5;
  // A 200 without a length is ended by the close and stays at 4, even with an empty body. A 404
  // ended the same way, or a 200 whose counted bytes are all in, gets to 5.
  const std::tuple<std::string, bool, uint32_t> cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nuntil close", true, kReceiving},
      {"HTTP/1.1 200 OK\r\n\r\n", true, kReceiving},
      {"HTTP/1.1 404 No\r\n\r\nuntil close", false, kFinished},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", true, kFinished},
  };
  for (const auto& [answer, isFollow, linkState] : cases) {
    origin_.addRawAnswer("raw", answer);
    EXPECT_EQ(fetch({.url = origin_.url("raw"), .isFollow = isFollow}).stat.linkState, linkState) << answer;
  }
}

TEST_F(HttpClientTest, TriesAHostsNextAddressAfterAFailure) {
  // Nothing listens on the first address. The client does not go on to the second within the same
  // request: the first fetch fails, and the next one to this host starts from the address that
  // works.
  const platform::ResolverOverride twoAddresses([](const std::string&) {
    return platform::Resolution{
        .addresses = {platform::mapIpv4(testnet::ownIp(2)), platform::mapIpv4(testnet::ownIp(1))}};
  });
  const std::string authority = "origin.test:" + std::to_string(origin_.port());
  // Covers three rewrites: the space is sent as %20, the fragment is left out, and an end of -1
  // gives the open range "bytes=5-", which is 2000000 - 5 = 1999995 bytes.
  const _HttpRequest request{.url = "http://" + authority + "/a b/file#top", .rangeStart = 5, .rangeEnd = -1};
  EXPECT_EQ(fetch(request).error, HttpError::kConnectFailed);

  const Fetch& result = fetch(request);
  EXPECT_TRUE(result.body == testnet::Content("file").bytes(5, 1999995));
  EXPECT_EQ(result.first->contentLength, 1999995);
  EXPECT_EQ(result.first->headers["content-range"], "bytes 5-1999999/2000000");
  EXPECT_EQ(origin_.requests().at(0).target, "/a%20b/file");
  EXPECT_EQ(origin_.requests().at(0).headers, (Headers{{"Host", authority}, {"Range", "bytes=5-"}}));
}

TEST_F(HttpClientTest, ASilentServerMeetsADeadline) {
  platform::ManualClock clock;
  // This is 256 ms short of 2^32, so a 32-bit stamp wraps during the wait: a step of 10000 from
  // here lands on 9744. A deadline compared as a plain number would go wrong.
  clock.advanceToStamp(0xFFFFFF00);
  std::atomic<bool> stalled = false;
  for (const std::string said : {"", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nx"}) {
    stalled = false;
    // The script runs while the loop goes on, so it holds its own copy of the text. Without hold()
    // the connection could close, and the request would end as broken instead of timed out.
    origin_.addScript("slow", [&, said](const Origin::Request&, const Origin::Connection& connection) {
      connection.send(said);
      stalled = true;
      connection.hold();
    });
    const _HttpRequest request{
        .url = origin_.url("slow"), .connectTimeout = said.empty() ? 60000U : 0, .timeout = 60000};
    // The clock stands still until the server has gone silent, so the deadline cannot pass before
    // the point under test. After that each poll adds 10 of the 60 seconds.
    EXPECT_EQ(fetch(request, [&] { clock.advance(stalled ? 10000 : 0); }).error, HttpError::kTimeout);
  }
}

TEST_F(HttpClientTest, ANameThatDoesNotResolveInTimeFails) {
  platform::ManualClock clock;
  runOnTestThread();
  const auto answer = std::make_shared<std::promise<void>>();
  const platform::ResolverOverride stuck([future = answer->get_future().share()](const std::string&) {
    future.wait();
    return platform::Resolution{platform::Resolution::Status::kFailed};
  });
  // The request's own deadline, then the lookup's.
  for (const uint32_t connectTimeout : {500U, 0U}) {
    const _HttpRequest request{.url = "http://stuck.test/file", .connectTimeout = connectTimeout};
    // Waits for the client's thread after each step, so the cost read below is not inflated by
    // steps that piled up.
    const Fetch& result = fetch(request, [&] { advance(clock, 100); });
    EXPECT_EQ(result.error, HttpError::kDnsFailed);
    // A deadline of 500 must end the request well before 10000. With 0 there is none, and only the
    // lookup's own limit, at 10000 or later, can end it.
    EXPECT_EQ(result.stat.totalCost < 10000, connectTimeout != 0) << result.stat.totalCost;
  }
  // Lets the lookup return while the override it runs in still exists.
  answer->set_value();
}

TEST_F(HttpClientTest, KeepsToItsSpeedLimitAcrossReceiveOrders) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const Fetch& result =
      fetch({.url = origin_.url("file"), .connectTimeout = 0, .maxRecvSpeed = 100}, [&] { clock.advance(200); });
  EXPECT_EQ(result.body.size(), 2000000U);
  // At 100 bytes per millisecond the 2000000 bytes take about 20000 ms; the margin is for the last
  // wait left out.
  EXPECT_GT(result.stat.totalCost, 19000U);  // Nothing waits after an order's last block.
}

TEST_F(HttpClientTest, ARedirectDropsTheBodyIsRememberedAndIsForgottenWhenItFails) {
  // Relative to here/moved this leads to there/target. The origin picks its answer by the last
  // part of the path, so "target" serves it.
  origin_.addRedirect("moved", "../there/target");
  origin_.addDocument("target", "found");
  const std::string url = origin_.url("here/moved");
  const Fetch& first = fetch({.url = url, .type = HttpMethod::kPost, .body = "sent once"});
  EXPECT_EQ(first.body, "found");
  EXPECT_EQ(first.stat.redirectUrl, origin_.url("there/target"));
  EXPECT_EQ(origin_.requests().at(0).body, "sent once");
  EXPECT_FALSE(origin_.requests().at(1).headers.contains("Content-Length"));

  // The 410 replaces the document. The next fetch still goes straight to the remembered target,
  // fails there and drops the entry, so the one after it has to ask "moved" again.
  origin_.addRawAnswer("target", "HTTP/1.1 410 Gone\r\n\r\n");
  EXPECT_TRUE(fetch({.url = url}).stat.redirectFromCache);
  EXPECT_FALSE(fetch({.url = url}).stat.redirectFromCache);
}

TEST_F(HttpClientTest, ACircleOfRedirectsEnds) {
  origin_.addRedirect("circle", "circle");
  EXPECT_EQ(fetch({.url = origin_.url("circle")}).error, HttpError::kBadRedirect);
  // The first request and the twenty redirects that were followed.
  EXPECT_EQ(origin_.requests().size(), 21U);
}

TEST_F(HttpClientTest, ThePoolDropsConnectionsThatBreakOrGrowOld) {
  const test::LogCapture log;
  platform::ManualClock clock;
  origin_.addRawAnswer("closes", "HTTP/1.1 204 Nothing\r\n\r\n");
  fetch({.url = origin_.url("closes")});
  // Without this wait the next fetch could be given the closing connection, and its connCount
  // would depend on timing.
  ASSERT_TRUE(log.waitFor("destroy tcplink 1:"));

  EXPECT_EQ(fetch({.url = origin_.url("missing")}).stat.connCount, 1U);
  EXPECT_EQ(fetch({.url = origin_.url("missing")}).stat.connCount, 0U);
  clock.advance(30001);
  EXPECT_TRUE(log.waitFor("destroy tcplink 2:"));
}

TEST_F(HttpClientTest, ACallbackThatCancelsItselfHearsNothingMore) {
  std::atomic<int> calls = 0;
  auto caller = std::make_shared<Fetch>();
  const std::weak_ptr<Fetch> watch = caller;
  caller->onResponse = [&](uint32_t id) {
    HttpClient::CancelRequest(id);
    // The test has given its reference away and the request is cancelled, so only the client can
    // keep the object alive until this callback returns.
    EXPECT_FALSE(watch.expired());
    ++calls;
  };
  // Moving the pointer in leaves the client as sole owner, so the expiry below shows that it has
  // let go.
  HttpClient::AddRequest({.url = origin_.url("file"), .connectTimeout = 0}, std::move(caller));
  ASSERT_TRUE(test::waitUntil([&] { return watch.expired(); }));

  // Ends the client before the count is read, so that a late second callback would show in it.
  HttpClient::DeInit();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(HttpClient::AddRequest({.url = origin_.url("file")}, nullptr), kInvalidRequestId);
  EXPECT_TRUE(HttpClient::CancelRequest(1));
}

TEST_F(HttpClientTest, DeInitEndsRunningRequestsWithoutAWord) {
  std::atomic<bool> asked = false;
  origin_.addScript("silent", [&](const Origin::Request&, const Origin::Connection& connection) {
    asked = true;
    connection.hold();
  });
  const auto caller = std::make_shared<Fetch>();
  HttpClient::AddRequest({.url = origin_.url("silent"), .connectTimeout = 0}, caller);
  // The request must have reached the server, or DeInit might find nothing running.
  ASSERT_TRUE(test::waitUntil([&] { return asked.load(); }));

  HttpClient::DeInit();
  EXPECT_EQ(caller->ends, 0);
  EXPECT_EQ(caller.use_count(), 1);  // The client keeps nothing of it.
}

TEST_F(HttpClientTest, AProxyThatIsNotHttpIsNotUsed) {
  // Nothing listens there, so the fetch can succeed only by going around the proxy. The client has
  // to be restarted to take up the variable.
  setenv("http_proxy", ("https://" + testnet::ownIpText(2) + ":1").c_str(), 1);
  restartClient();
  EXPECT_EQ(fetch({.url = origin_.url("file"), .rangeStart = 0, .rangeEnd = 9}).error, HttpError::kSuccess);
}

TEST_F(HttpClientTest, SecretsStayOutOfTheLog) {
  const test::LogCapture log(kelt_pcdn::LogLevel::kDebug);
  const std::string withPassword = origin_.url().insert(7, "user:secret@");
  setenv("http_proxy", withPassword.c_str(), 1);
  restartClient();
  origin_.addRedirect("moved", withPassword + "broken");
  origin_.addRawAnswer("broken", "HTTP/1.1 200 OK\r\nSet-Cookie: secret\r\nbroken\r\n\r\n");
  fetch({.url = withPassword + "moved", .extOption = {{"Authorization", "secret"}}});

  const std::string text = log.finish();
  // Shows that the URL was logged in masked form; otherwise the check for the secret could pass on
  // an empty log.
  EXPECT_NE(text.find("user:***@"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace
}  // namespace http_client
