#include "stats/stats_link_mgr.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"
#include "engine/state/server_config.h"
#include "platform/address.h"
#include "platform/clock.h"
#include "platform/resolver.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "testnet/loopback.h"
#include "testnet/stats_server.h"

namespace kelt_pcdn::main_access {
namespace {

using Numbers = std::vector<uint32_t>;

std::string answerBytes() { return std::string(vex_vp2p::BrixKeyStatRsp().toWire(false)); }

size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

/// The clock stands still, so no timer ends a connection unless a test says so.
class StatsLinkMgrTest : public testing::Test {
 protected:
  StatsLinkMgrTest() {
    main_.call([this] { link_.emplace(main_.get(), config_, dns_, domain_); });
  }
  ~StatsLinkMgrTest() override {
    main_.call([this] { link_.reset(); });
  }

  void resolveTo(uint32_t ip) {
    main_.call([this] { link_->startStatsServer(); });
    dns_.setHostIp(domain_, {common::IPAddress(ip)});
  }

  /// Reports are told apart by their billing ids.
  void send(const Numbers& numbers) {
    main_.call([&] {
      for (const uint32_t number : numbers) {
        vex_vp2p::BrixKeyStatReq report;
        report.billId = number;
        link_->AddMsg(std::move(report));
      }
    });
  }

  void expectReceived(const Numbers& expected) {
    EXPECT_TRUE(test::waitUntil([&] { return server_.reports().size() >= expected.size(); }));
    Numbers numbers;
    for (const auto& report : server_.reports()) numbers.push_back(report.billId);
    EXPECT_EQ(numbers, expected);
  }

  /// Until the server has accepted that many connections, and all have ended.
  [[nodiscard]] bool hangsUp(size_t connections) {
    return test::waitUntil([&] { return tcp_.acceptedConnections() == connections && tcp_.openConnections() == 0; });
  }

  void passMs(uint32_t ms) {
    clock_.advance(ms);
    main_.call([] {});
  }

  test::LogCapture log_;
  platform::ManualClock clock_{platform::ManualClock::Mode::kFrozen};
  const std::string domain_ = testnet::ownIpText(1);
  testnet::StatsServer server_{testnet::ownIp(1)};
  testnet::TcpServer& tcp_ = server_.tcp();
  ServerConfig config_;
  DnsManager dns_;
  test::RunningThread main_;
  std::optional<StatsLinkMgr> link_;
};

TEST_F(StatsLinkMgrTest, ReportsShareAConnectionThatEndsWithTheLastAnswer) {
  resolveTo(tcp_.ip());
  server_.setSilent(true);
  send({1, 2});
  expectReceived({1, 2});
  EXPECT_TRUE(tcp_.lastWasScrambled());
  EXPECT_FALSE(main_.call([this] { return link_->isSending(); }));

  tcp_.sendBytesToAll(answerBytes());
  ASSERT_TRUE(log_.waitFor("remain sent_msg_count_:1"));
  EXPECT_EQ(tcp_.openConnections(), 1U);
  tcp_.sendBytesToAll(answerBytes());
  EXPECT_TRUE(hangsUp(1));
}

TEST_F(StatsLinkMgrTest, ARefusedReportIsNotSentAgain) {
  config_.SetConfig(ConfigKey::kScrambleTcp, 0);
  resolveTo(tcp_.ip());
  server_.setResult(-5);
  send({1});
  ASSERT_TRUE(hangsUp(1));
  send({2});
  expectReceived({1, 2});
  EXPECT_FALSE(tcp_.lastWasScrambled());
}

TEST_F(StatsLinkMgrTest, AReportHasLeftOnceTheLinkIsNoLongerSending) {
  resolveTo(tcp_.ip());
  send({1});
  // Shut-down at the earliest moment: this looks again in every turn of the thread.
  common::TaskScope work(main_.get());
  std::function<void()> stopWhenSent = [&] {
    if (!link_->isSending()) return link_.reset();
    work.post(stopWhenSent);
  };
  work.post(stopWhenSent);
  EXPECT_TRUE(main_.waitUntil([this] { return !link_; }));
  expectReceived({1});
  dns_.setHostIp(domain_, {common::IPAddress(tcp_.ip())});  // Must not reach the link that is gone.
}

TEST_F(StatsLinkMgrTest, AReportSentJustAfterTheLastAnswerIsNotDropped) {
  resolveTo(tcp_.ip());
  server_.setSilent(true);
  send({1});
  expectReceived({1});

  // Both are due in the thread's next turn, in which the socket comes first.
  common::TaskScope work(main_.get());
  main_.call([&] {
    tcp_.sendBytesToAll(answerBytes());
    work.post([this] { send({2}); });
  });
  expectReceived({1, 2});
  EXPECT_EQ(tcp_.openConnections(), 1U);
}

TEST_F(StatsLinkMgrTest, WithoutAnAddressItAsksAgainAndKeepsTheNewestReports) {
  Numbers numbers(37);
  std::iota(numbers.begin(), numbers.end(), 1);
  send(numbers);
  dns_.setHostIp(domain_, {});
  EXPECT_TRUE(link_->isSending());

  dns_.startThread();
  numbers.erase(numbers.begin());
  expectReceived(numbers);
}

TEST_F(StatsLinkMgrTest, AnAddressIsTakenOnTheLinksOwnThreadAndNeverAfterItsEnd) {
  const auto answer = [this] { dns_.setHostIp(domain_, {common::IPAddress(tcp_.ip())}); };
  main_.call([&] {
    link_->startStatsServer();
    std::thread(answer).join();
    link_.reset();
  });
  answer();
  main_.call([] {});
  EXPECT_EQ(occurrences(log_.finish(), "[stat] dns resolve, domain"), 0U);
}

TEST_F(StatsLinkMgrTest, AnAddressIsGivenUpAfterSevenFailuresAndTheNameLookedUpAgain) {
  dns_.setHostIp(domain_, {common::IPAddress(testnet::ownIp(2))});  // Nobody listens there.
  dns_.startThread();
  main_.call([this] { link_->startStatsServer(); });
  send({1});
  ASSERT_TRUE(log_.waitFor("exceed the maximum try count: 5"));
  EXPECT_EQ(occurrences(test::readFile(log_.path()), "openChannel ip"), 7U);

  passMs(1000);
  send({2});
  expectReceived({1, 2});  // The name is an address of its own, which the stored answer hid.
}

// A name whose answer holds no IPv4 address is looked up again after pauses that double; a network switch starts
// them from a second again.
TEST_F(StatsLinkMgrTest, ANetworkSwitchLooksANameThatGaveNothingUsableUpAgainAfterASecond) {
  const std::string name = "v6only.invalid";
  const platform::ResolverOverride resolver([&](const std::string& host) -> std::optional<platform::Resolution> {
    if (host != name) return std::nullopt;
    return platform::Resolution{.addresses = {*platform::parseIpv6("::1")}};
  });
  dns_.startThread();
  std::optional<StatsLinkMgr> link;
  main_.call([&] {
    link.emplace(main_.get(), config_, dns_, name);
    link->startStatsServer();
  });
  const auto heard = [&](size_t answers) {
    return test::waitUntil(
        [&] { return occurrences(test::readFile(log_.path()), "empty ip addr, host: " + name) >= answers; });
  };
  // Whether a report makes it look the name up again. The log is written in order, on a thread of its own.
  size_t marks = 0;
  const auto asksAfter = [&](uint32_t ms) {
    passMs(ms);
    const auto asked = [&] { return occurrences(test::readFile(log_.path()), "getUnused failed, domain: " + name); };
    const size_t before = asked();
    const std::string mark = "report " + std::to_string(++marks) + " added";
    main_.call([&] {
      link->AddMsg({});
      LOG_INFO("%s", mark);
    });
    EXPECT_TRUE(log_.waitFor(mark));
    return asked() > before;
  };
  ASSERT_TRUE(heard(1));
  ASSERT_TRUE(asksAfter(1000));
  ASSERT_TRUE(heard(2));
  ASSERT_TRUE(asksAfter(2000));
  ASSERT_TRUE(heard(3));
  EXPECT_FALSE(asksAfter(1000));  // The pause is 4 s now.
  main_.call([&] { link->onNetworkSwitch(); });
  EXPECT_TRUE(asksAfter(0));
  main_.call([&] { link.reset(); });
}

TEST_F(StatsLinkMgrTest, AServerThatLeavesAReportUnansweredIsLeftForTheNext) {
  testnet::StatsServer other(testnet::ownIp(2));
  server_.setSilent(true);
  other.setSilent(true);
  main_.call([this] { link_->startStatsServer(); });
  dns_.setHostIp(domain_, {common::IPAddress(tcp_.ip()), common::IPAddress(other.tcp().ip())});
  send({1});
  ASSERT_TRUE(test::waitUntil([&] { return server_.reports().size() + other.reports().size() == 1; }));
  testnet::StatsServer& silent = server_.reports().empty() ? other : server_;
  testnet::StatsServer& answering = server_.reports().empty() ? server_ : other;
  answering.setSilent(false);

  passMs(5000);
  ASSERT_TRUE(test::waitUntil([&] { return silent.tcp().openConnections() == 0; }));
  send({2});
  ASSERT_TRUE(test::waitUntil([&] { return answering.reports().size() == 1; }));
  EXPECT_EQ(silent.reports().size(), 1U);
}

TEST_F(StatsLinkMgrTest, WhatABrokenConnectionLeftDoesNotHarmTheNext) {
  resolveTo(tcp_.ip());
  tcp_.answerNextWith(answerBytes().substr(0, 17), /*thenClose=*/true);
  send({1});
  ASSERT_TRUE(log_.waitFor("tcp link close"));

  send({2});
  EXPECT_TRUE(log_.waitFor("remain sent_msg_count_:0,pkg_cnt 1"));
  expectReceived({2});
}

TEST_F(StatsLinkMgrTest, GarbageEndsTheConnectionThoughAnswersAreOutstanding) {
  resolveTo(tcp_.ip());
  server_.setSilent(true);
  send({1, 2});
  expectReceived({1, 2});
  tcp_.sendBytesToAll(std::string(64, '\0'));
  EXPECT_TRUE(hangsUp(1));
  send({3});
  expectReceived({1, 2, 3});
}

TEST_F(StatsLinkMgrTest, AnUnansweredConnectionEndsAfterFiveSecondsAlsoAcrossTheClocksWrap) {
  clock_.advanceToStamp(UINT32_MAX - 2000);
  resolveTo(tcp_.ip());
  tcp_.answerNextWith(std::string(vex_vp2p::BrixKeyStatReq().toWire(false)));  // A frame, but no answer.
  send({1});
  ASSERT_TRUE(log_.waitFor("stat rsp,decode error"));

  for (int second = 0; second < 4; ++second) passMs(1000);
  server_.setSilent(true);
  send({2});
  expectReceived({2});
  passMs(1000);
  EXPECT_TRUE(hangsUp(1));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
