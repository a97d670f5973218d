#include "protocol/udp_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/udp_socket.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/wire_bytes.h"
#include "support/break_socket.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "testnet/loopback.h"

namespace common {
namespace {

using test::frameOf;
using vex_vp2p::Command;
using vex_vp2p::EasyPackage;
using vex_vp2p::PeerPingReq2;
using Frames = std::vector<std::string>;

class UdpProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stranger_.Init());
    endpoint_->RegisterHandler(PeerPingReq2::kCmd, [this](const EasyPackage& package, const SockAddr& from) {
      frames_.emplace_back(package.bytes());
      last_sender_ = from;
      last_was_scrambled_ = package.isScrambled();
    });
    endpoint_->Start();
  }

  SockAddr address() const { return {testnet::ownIp(1), endpoint_->GetLocalPort()}; }

  [[nodiscard]] bool receives(size_t count) {
    return thread_.waitUntil([&] { return frames_.size() >= count; });
  }

  test::LogCapture log_;
  test::RunningThread thread_;
  Frames frames_;
  SockAddr last_sender_;
  bool last_was_scrambled_ = false;
  UDPSocket stranger_{thread_.get()};
  std::unique_ptr<UdpProtocol> endpoint_ = std::make_unique<UdpProtocol>(thread_.get());
};

TEST_F(UdpProtocolTest, DeliversAMessagePlainOrScrambledWithItsSender) {
  const SockAddr senderAddress(testnet::ownIp(3), 5000);
  UdpProtocol sender(thread_.get(), senderAddress);
  sender.Start();
  PeerPingReq2 ping;
  const std::string frame(ping.toWire(false));

  size_t sent = 0;
  for (const bool scramble : {true, false}) {
    ASSERT_TRUE(sender.Send(ping, scramble, address()));
    ASSERT_TRUE(receives(++sent));
    EXPECT_EQ(last_was_scrambled_, scramble);
    EXPECT_EQ(last_sender_, senderAddress);
  }
  ping.resourceRanges.resize(100);
  EXPECT_FALSE(sender.Send(ping, false, address()));

  EasyPackage package(2048);
  ASSERT_TRUE(package.parse(frameOf(4456, "as it is")));
  ASSERT_TRUE(sender.Send(package, address()));
  ASSERT_TRUE(receives(3));
  EXPECT_EQ(frames_, (Frames{frame, frame, frameOf(4456, "as it is")}));
  EXPECT_TRUE(log_.waitFor("[link] send bug! enode error, type 4456"));
}

TEST_F(UdpProtocolTest, DropsWhatIsNotExactlyOneFrameOfAKnownCommand) {
  endpoint_->RegisterHandler(PeerPingReq2::kCmd, [](const EasyPackage&, const SockAddr&) { FAIL(); });
  const std::string frame = frameOf(4456, std::string(14, 'x'));
  const std::string large = frameOf(4456, std::string(60000, 'x'));
  for (const std::string& datagram : {std::string(), frame + "0123456789", frame + frame, frame.substr(0, 20),
                                      std::string(40, 'x'), frameOf(9999), large, test::scrambled(frameOf(4456))}) {
    ASSERT_TRUE(stranger_.Send(datagram, address()));
  }
  ASSERT_TRUE(receives(2));
  EXPECT_EQ(frames_, (Frames{large, frameOf(4456)}));
  for (const char* line :
       {"cmd:4456 already register!", "len 0 buf_size 0", "len 30 buf_size 40", "cmd:9999 not found!!!"}) {
    EXPECT_TRUE(log_.waitFor(line)) << line;
  }
}

// A handler is looked up again only when the command changes, so commands that take turns must each find their own.
TEST_F(UdpProtocolTest, EachCommandFindsItsHandlerAndABatchEndsAfterItsFrames) {
  std::vector<std::string> heard;
  std::vector<size_t> heardAtBatchEnds;
  endpoint_->RegisterHandler(Command{4457}, [&](const EasyPackage& package, const SockAddr&) {
    heard.emplace_back("4457 " + std::string(package.bytes()));
  });
  endpoint_->addOnBatchEnd([&] { heardAtBatchEnds.push_back(frames_.size() + heard.size()); });
  const std::vector<std::string> sent = {frameOf(4456, "a"), frameOf(4457, "b"), frameOf(4456, "c"), frameOf(9999),
                                         frameOf(4457, "d")};
  for (const std::string& datagram : sent) ASSERT_TRUE(stranger_.Send(datagram, address()));

  EXPECT_TRUE(thread_.waitUntil([&] { return !heardAtBatchEnds.empty() && heardAtBatchEnds.back() == 4; }));
  EXPECT_EQ(thread_.call([&] { return frames_; }), (Frames{sent[0], sent[2]}));
  EXPECT_EQ(thread_.call([&] { return heard; }), (Frames{"4457 " + sent[1], "4457 " + sent[4]}));
  EXPECT_TRUE(log_.waitFor("cmd:9999 not found!!!"));
}

TEST_F(UdpProtocolTest, HasNoSocketWhenStoppedOrWhenTheBindFailed) {
  UdpProtocol rival(thread_.get(), address());
  rival.Start();
  endpoint_->Stop();
  PeerPingReq2 ping;
  for (UdpProtocol* without : {&rival, endpoint_.get()}) {
    EXPECT_EQ(without->GetLocalPort(), 0);
    EXPECT_FALSE(without->Send(ping, false, SockAddr(testnet::ownIp(2), 9)));
  }
  EXPECT_TRUE(log_.waitFor("[udp protocol]!!!!udp socket bind failed!!!!"));
}

TEST_F(UdpProtocolTest, ReplacesAFailedSocketAndThenTellsItsUsers) {
  const uint16_t oldPort = endpoint_->GetLocalPort();
  std::vector<uint16_t> portsSeen;
  for (int i = 0; i < 2; ++i) {
    endpoint_->addOnErrorCallback([&](uint32_t) { portsSeen.push_back(endpoint_->GetLocalPort()); });
  }
  thread_.call([&] { test::breakSocket(*endpoint_); });
  ASSERT_TRUE(thread_.waitUntil([&] { return !portsSeen.empty(); }));

  const uint16_t newPort = endpoint_->GetLocalPort();
  EXPECT_NE(newPort, oldPort);
  EXPECT_TRUE(newPort >= 6000 && newPort <= 32766) << newPort;
  ASSERT_TRUE(stranger_.Send(frameOf(4456), address()));
  EXPECT_TRUE(receives(1));
  EXPECT_EQ(portsSeen, (std::vector<uint16_t>{newPort, newPort}));
}

TEST_F(UdpProtocolTest, AHandlerMayDestroyTheEndpoint) {
  const SockAddr to = address();
  endpoint_->RegisterHandler(Command{1}, [this](const EasyPackage& package, const SockAddr&) {
    endpoint_.reset();
    frames_.emplace_back(package.bytes());
  });
  thread_.call([&] {
    stranger_.Send(frameOf(1), to);
    stranger_.Send(frameOf(4456), to);
  });
  ASSERT_TRUE(receives(1));
  EXPECT_EQ(frames_, Frames{frameOf(1)});
}

// Mostly for the sanitizers.
TEST_F(UdpProtocolTest, OtherThreadsSendAndRegisterWhileItReceivesAndRestarts) {
  std::atomic<bool> done = false;
  const SockAddr nowhere(testnet::ownIp(2), 9);
  std::thread user([&] {
    PeerPingReq2 ping;
    for (uint16_t command = 10000; !done; ++command) {
      endpoint_->Send(ping, true, nowhere);
      if (command >= 10000 && command < 12000) endpoint_->RegisterHandler(Command{command}, [](auto&, auto&) {});
    }
  });
  for (size_t round = 1; round <= 20; ++round) {
    endpoint_->Stop();
    endpoint_->Start();
    stranger_.Send(frameOf(4456), address());
    EXPECT_TRUE(receives(round));
  }
  done = true;
  user.join();
}

}  // namespace
}  // namespace common
