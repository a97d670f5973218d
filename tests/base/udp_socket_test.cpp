#include "base/udp_socket.h"

#include <gtest/gtest.h>

#include "support/wait.h"
#include "testnet/loopback.h"

namespace common {
namespace {

class UdpSocketTest : public testing::Test, public signals::Receiver {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sender_.Init() && receiver_->Init() && receiver_->Bind({testnet::ownIp(1), 0}));
    address_ = {testnet::ownIp(1), receiver_->GetLocalPort()};
  }

  test::RunningThread thread_;
  UDPSocket sender_{thread_.get()};
  std::unique_ptr<UDPSocket> receiver_ = std::make_unique<UDPSocket>(thread_.get());
  SockAddr address_;
};

TEST_F(UdpSocketTest, DeliversDatagramsOfEverySizeInOrder) {
  std::vector<std::string> sent{"", std::string(60000, 'x')};
  for (int i = 0; i < 100; ++i) sent.push_back(std::to_string(i));
  for (const std::string& datagram : sent) ASSERT_TRUE(sender_.Send(datagram, address_));
  EXPECT_FALSE(sender_.Send(std::string(65536, 'x'), address_));

  std::vector<std::string> heard;
  receiver_->sigRead.connect(this, [&, port = sender_.GetLocalPort()](std::string_view bytes, const SockAddr& from) {
    EXPECT_EQ(from.getPort(), port);
    heard.emplace_back(bytes);
  });
  ASSERT_TRUE(receiver_->startRecv());
  EXPECT_TRUE(thread_.waitUntil([&] { return heard == sent; }));
  receiver_->Close();
}

TEST_F(UdpSocketTest, ATakenPortIsRefused) { EXPECT_FALSE(sender_.Bind(address_)); }

TEST_F(UdpSocketTest, AFloodDoesNotStarveTimers) {
  bool posted = false;
  bool ran = false;
  TaskScope work(thread_.get());
  receiver_->sigRead.connect(this, [&](std::string_view, const SockAddr&) {
    if (!std::exchange(posted, true)) work.post([&] { ran = true; });
    sender_.Send("again", address_);
  });
  for (int i = 0; i < 64; ++i) sender_.Send("flood", address_);
  receiver_->startRecv();
  EXPECT_TRUE(thread_.waitUntil([&] { return ran; }));
  receiver_->Close();
}

TEST_F(UdpSocketTest, ASlotMayDestroyTheSocket) {
  for (int i = 0; i < 3; ++i) sender_.Send("x", address_);
  receiver_->sigRead.connect(this, [&](std::string_view, const SockAddr&) { receiver_.reset(); });
  thread_.call([&] { receiver_->startRecv(); });
  EXPECT_TRUE(thread_.waitUntil([&] { return receiver_ == nullptr; }));
}

}  // namespace
}  // namespace common
