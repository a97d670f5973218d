#include "base/udp_socket.h"

#include <gtest/gtest.h>

#include <future>

#include "support/wait.h"
#include "testnet/datagram_runs.h"
#include "testnet/loopback.h"

namespace common {
namespace {

class UdpSocketTest : public testing::Test, public signals::Receiver {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sender_.Init() && receiver_->Init() && receiver_->Bind({testnet::ownIp(1), 0}));
    address_ = {testnet::ownIp(1), receiver_->GetLocalPort()};
  }

  // A socket of the platform's, which sends as it is told.
  static bool openPlainSender(platform::Socket& socket, uint16_t& port) {
    return socket.open(platform::Socket::Kind::kDatagram) == 0 && socket.enableDualStack() == 0 &&
           socket.bind(SockAddr(testnet::ownIp(2), 0).endpoint()) == 0 && socket.localPort(port) == 0;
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

// A sender that hands the kernel runs of datagrams, and a receiver to which the kernel may hand them as one message:
// each datagram still arrives on its own, whole and in order, and a batch's end follows its datagrams.
TEST_F(UdpSocketTest, RunsOfDatagramsArriveAsTheyWereSent) {
  platform::Socket socket;
  uint16_t port = 0;
  ASSERT_TRUE(openPlainSender(socket, port));

  std::vector<std::string> sent;
  const auto run = [&](size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) sent.push_back(std::string(size, static_cast<char>('a' + sent.size() % 26)));
  };
  run(5, 100);
  run(1, 40);  // May end the run before.
  run(1, 100);
  run(1, 0);
  run(130, 1100);  // More than one send takes, by count and by bytes.
  testnet::DatagramRuns runs;
  for (const std::string& datagram : sent) runs.add(datagram, address_);
  runs.flush(socket.handle());
  EXPECT_EQ(runs.segmentedSends() != 0, testnet::DatagramRuns::kernelSegments());

  std::vector<std::string> heard;
  std::vector<size_t> heardAtBatchEnds;
  receiver_->sigRead.connect(this, [&](std::string_view bytes, const SockAddr& from) {
    EXPECT_EQ(from, SockAddr(testnet::ownIp(2), port));
    heard.emplace_back(bytes);
  });
  receiver_->sigBatchEnd.connect(this, [&] { heardAtBatchEnds.push_back(heard.size()); });
  ASSERT_TRUE(receiver_->startRecv());
  EXPECT_TRUE(thread_.waitUntil([&] { return !heardAtBatchEnds.empty() && heardAtBatchEnds.back() == sent.size(); }));
  EXPECT_EQ(thread_.call([&] { return heard; }), sent);
  receiver_->Close();
}

// From a socket bound to one address, the system delivers a datagram for the any-address to that same address.
TEST_F(UdpSocketTest, SendsNothingToAnAddressThatNamesNoHost) {
  UDPSocket sender(thread_.get());
  ASSERT_TRUE(sender.Init() && sender.Bind({testnet::ownIp(1), 0}));
  const uint16_t port = address_.getPort();
  for (const SockAddr& nowhere : {SockAddr(0, port), SockAddr(IPAddress(), port), SockAddr("[ff02::1]:9"),
                                  SockAddr(0xFFFFFFFF, port), SockAddr(address_.getIPAddress(), 0)}) {
    EXPECT_FALSE(sender.Send("nowhere", nowhere)) << nowhere.Format();
  }
  ASSERT_TRUE(sender.Send("here", address_));

  std::vector<std::string> heard;
  receiver_->sigRead.connect(this, [&](std::string_view bytes, const SockAddr&) { heard.emplace_back(bytes); });
  ASSERT_TRUE(receiver_->startRecv());
  EXPECT_TRUE(thread_.waitUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(heard.front(), "here");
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

// While the work thread is held up, the socket is still read; what neither the socket nor the storage behind it can
// hold is dropped by the system, and the count of it arrives with the next receive: nothing goes missing unseen.
TEST_F(UdpSocketTest, WhatDoesNotFitWhileTheWorkThreadIsBusyIsCounted) {
  platform::Socket socket;
  uint16_t port = 0;
  ASSERT_TRUE(openPlainSender(socket, port));
  size_t heard = 0;
  uint64_t dropped = 0;
  receiver_->sigRead.connect(this, [&](std::string_view, const SockAddr&) { ++heard; });
  receiver_->sigDrops.connect(this, [&](uint32_t drops) { dropped += drops; });
  ASSERT_TRUE(receiver_->startRecv());
  EXPECT_GT(receiver_->receiveBufferDataBytes(), 0U);

  std::promise<void> release;
  thread_->post(makeFunctional(this, [held = release.get_future().share()] { held.wait(); }));
  const std::string datagram(1000, 'x');
  size_t sent = 0;
  for (int i = 0; i < 30000; ++i) sent += socket.sendTo(datagram, address_.endpoint()).ok() ? 1 : 0;
  release.set_value();
  // The count travels with a datagram: once the socket is drained, one more brings it.
  size_t heardBefore = SIZE_MAX;
  EXPECT_TRUE(test::waitUntil([&] {
    const auto [heardNow, accounted] = thread_.call([&] { return std::pair{heard, heard + dropped}; });
    if (accounted == sent) return true;
    if (std::exchange(heardBefore, heardNow) == heardNow && socket.sendTo(datagram, address_.endpoint()).ok()) ++sent;
    return false;
  }));
  EXPECT_GT(thread_.call([&] { return dropped; }), 0U);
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
