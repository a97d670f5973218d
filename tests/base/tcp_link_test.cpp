#include "base/tcp_link.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/wait.h"
#include "testnet/content.h"
#include "testnet/loopback.h"
#include "testnet/origin.h"

namespace common {
namespace {

using testnet::Origin;

struct Owner : ITcpLinkCallBack {
  void onTcpConnect() override { story += "up "; }
  void onTcpDisconnect(TcpError code) override { story += "down" + std::to_string(static_cast<int>(code)) + " "; }
  void onTlsError(int code) override { story += "tls" + std::to_string(code) + " "; }
  void onTcpDataSend(uint32_t total, uint32_t left) override { sent = total - left; }
  void onTcpDataRecv(const std::shared_ptr<MemBuffer>& data, TcpRecvKind kind) override {
    kind == TcpRecvKind::kData ? received += data->view() : story += "complete ";
    if (onData) onData();
  }

  std::string story, received;
  uint32_t sent = 0;
  std::function<void()> onData;
};

class TcpLinkTest : public testing::Test {
 protected:
  bool storyBecomes(const std::string& story) {
    return thread_.waitUntil([&] { return owner_->story == story; });
  }

  Origin server_{testnet::ownIp(1)};
  const SockAddr address_{testnet::ownIp(1), server_.port()};
  test::RunningThread thread_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<TcpLink> link_ = std::make_shared<TcpLink>(thread_.get(), owner_);
};

TEST_F(TcpLinkTest, CarriesMoreThanTheSocketTakesAtOnceAndReportsEachEnd) {
  const std::string body = testnet::Content("body").bytes(0, 8 << 20);
  server_.addScript("echo", [](const Origin::Request& request, const Origin::Connection& connection) {
    connection.send(request.body);
    connection.close();
  });
  ASSERT_TRUE(link_->Connect(address_, 30000));
  link_->Send("POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  link_->Send(body);
  link_->Recv(10000);
  link_->Recv(UINT32_MAX);
  ASSERT_TRUE(thread_.waitUntil([&] { return link_->IsClosed(); }));
  EXPECT_TRUE(owner_->received == body);
  EXPECT_FALSE(link_->Send("late"));

  link_->Close();
  link_->Close();
  EXPECT_TRUE(owner_->story.ends_with("down5 down4 ")) << owner_->story;
  EXPECT_NE(owner_->story.find("complete "), std::string::npos);
}

TEST_F(TcpLinkTest, ASecondConnectStartsAfreshAndCanFail) {
  link_->Connect(address_, 30000);
  ASSERT_TRUE(storyBecomes("up "));
  link_->Connect({testnet::ownIp(2), server_.port()}, 30000);
  EXPECT_TRUE(storyBecomes("up down1 "));
}

TEST_F(TcpLinkTest, ASocketThatCannotBeMadeIsAFailedConnect) {
  link_ = std::make_shared<TcpLink>(thread_.get(), owner_, address_);  // That address is taken.
  EXPECT_FALSE(link_->Connect({}, 1500));
  EXPECT_TRUE(link_->Connect(address_, 1500));
  EXPECT_TRUE(storyBecomes("down1 "));
}

TEST_F(TcpLinkTest, AHandshakeThatNeverEndsTimesOutAcrossTheClocksWrap) {
  struct Stalling : LinkSocket {
    Outcome Connect(const SockAddr& peer) override {
      const Outcome outcome = LinkSocket::Connect(peer);
      return outcome.result == Result::kDone ? Outcome{.result = Result::kWantRead, .tlsError = -3} : outcome;
    }
  };
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  clock.advanceToStamp(0xFFFFFF00);
  link_ = std::make_shared<TcpLink>(thread_.get(), owner_, SockAddr(), std::make_unique<Stalling>());
  link_->Connect(address_, 1500);
  ASSERT_TRUE(storyBecomes("tls-3 "));
  clock.advance(2999);
  ASSERT_TRUE(storyBecomes("tls-3 "));
  clock.advance(1);
  EXPECT_TRUE(storyBecomes("tls-3 down0 "));
}

TEST_F(TcpLinkTest, ARateLimitHoldsASendBackFromItsFirstMillisecond) {
  link_->Connect(address_, 30000);
  ASSERT_TRUE(storyBecomes("up "));
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  link_->Send(std::string(10000, 'x'), 10);
  EXPECT_EQ(thread_.call([&] { return owner_->sent; }), 2048U);
  clock.advance(300);
  EXPECT_EQ(thread_.call([&] { return owner_->sent; }), 4096U);
}

TEST_F(TcpLinkTest, LastWordsGoAfterWhatIsQueuedOrAreReportedUnsent) {
  // A send buffer that is full until the test empties it. The link asks again in every turn meanwhile.
  struct Clogged : LinkSocket {
    Outcome Send(std::string_view bytes) override {
      return full ? Outcome{.result = Result::kWantWrite} : LinkSocket::Send(bytes);
    }
    std::atomic<bool> full = false;
  };
  auto socket = std::make_unique<Clogged>();
  Clogged& clogged = *socket;
  link_ = std::make_shared<TcpLink>(thread_.get(), owner_, SockAddr(), std::move(socket));
  link_->Connect(address_, 30000);
  ASSERT_TRUE(storyBecomes("up "));

  clogged.full = true;
  link_->Send("POST /words HTTP/1.1\r\nContent-Length: 10\r\n\r\nfirst");
  EXPECT_FALSE(thread_.call([&] { return link_->SendNow("last"); }));
  EXPECT_TRUE(thread_.call([&] {
    clogged.full = false;
    const bool sent = link_->SendNow("!");
    link_->Close();
    return sent;
  }));
  EXPECT_TRUE(test::waitUntil([&] {
    const auto requests = server_.requests();
    return !requests.empty() && requests.back().body == "firstlast!";
  }));
}

TEST_F(TcpLinkTest, ACallbackMayLetGoOfTheLinkAndOfItsOwner) {
  server_.addResource("big", 1 << 20);
  std::atomic<int> calls = 0;
  owner_->onData = [&] {
    link_->Release();
    link_.reset();
    owner_.reset();
    ++calls;
  };
  link_->Connect(address_, 30000);
  ASSERT_TRUE(storyBecomes("up "));
  thread_.call([&] { return link_->Send("GET /big HTTP/1.1\r\n\r\n") && link_->Recv(UINT32_MAX); });
  EXPECT_TRUE(thread_.waitUntil([&] { return calls == 1 && link_ == nullptr; }));
}

}  // namespace
}  // namespace common
