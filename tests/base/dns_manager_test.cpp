#include "base/dns_manager.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "platform/clock.h"
#include "support/silent_name_server.h"
#include "support/wait.h"

namespace kelt_pcdn {
namespace {

using platform::Resolution;

struct Listener : IDnsResolveCallBack {
  void onDnsResolved(const std::string& /*host*/, const std::deque<uint32_t>& answer) override {
    ipv4s = answer;
    if (onAnswer) onAnswer();
  }
  void onDnsResolvedAddrs(const std::string& /*host*/, const DnsManager::Addresses& answer) override {
    addresses = answer;
    ++answers;
  }
  bool hears(int count) const {
    return test::waitUntil([&] { return answers == count; });
  }

  std::deque<uint32_t> ipv4s;
  DnsManager::Addresses addresses;
  std::atomic<int> answers = 0;
  std::function<void()> onAnswer;
};

class DnsManagerTest : public testing::Test {
 protected:
  std::atomic<int> lookups_ = 0;
  std::atomic<Resolution::Status> status_ = Resolution::Status::kOk;
  platform::ResolverOverride resolver_{[this](const std::string&) {
    const Resolution answer{status_, {*platform::parseIpv6("::1"), platform::mapIpv4(7)}};
    ++lookups_;
    return answer;
  }};
  Listener first_, second_;
  DnsManager dns_;
};

TEST_F(DnsManagerTest, RemembersAnAnswerUntilItsAddressesAreUsedUp) {
  dns_.startThread();
  dns_.addTaskHosts("host", &first_);
  ASSERT_TRUE(first_.hears(1));
  EXPECT_EQ(first_.ipv4s, std::deque<uint32_t>{7});
  EXPECT_EQ(first_.addresses.size(), 2U);

  dns_.eraseFrontHostIp("host");
  dns_.addTaskHosts("host", &first_);
  ASSERT_TRUE(first_.hears(2));
  EXPECT_EQ(first_.addresses.size(), 1U);
  dns_.addTaskHosts("1.2.3.4", &second_);
  ASSERT_TRUE(second_.hears(1));
  EXPECT_EQ(lookups_, 1);

  status_ = Resolution::Status::kFailed;
  dns_.eraseFrontHostIp("host");
  dns_.addTaskHosts("host", &first_);
  ASSERT_TRUE(first_.hears(3));
  EXPECT_TRUE(first_.addresses.empty());
}

TEST_F(DnsManagerTest, PausesBeforeARetryAndHoldsAWaitingHostOnce) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  clock.advanceToStamp(0xFFFFFFF0);
  status_ = Resolution::Status::kTryAgain;
  for (int i = 0; i < 100; ++i) dns_.addTaskHosts("flaky", &first_);
  dns_.addTaskHosts("1.2.3.4", &second_);
  dns_.startThread();
  ASSERT_TRUE(second_.hears(1));

  dns_.addTaskHosts("flaky", &first_);
  dns_.addTaskHosts("1.2.3.4", &second_);
  ASSERT_TRUE(second_.hears(2));
  EXPECT_EQ(lookups_, 1);

  status_ = Resolution::Status::kOk;
  clock.advance(1000);
  EXPECT_TRUE(first_.hears(1));
}

TEST_F(DnsManagerTest, AHandlerMayRemoveTheNextOne) {
  first_.onAnswer = [this] { dns_.removeHandler(&second_); };
  second_.onAnswer = [] { FAIL(); };
  dns_.addTaskHosts("host", &first_);
  dns_.addTaskHosts("host", &second_);
  dns_.startThread();
  EXPECT_TRUE(first_.hears(1));
}

// The system's resolver, with a name server that drops every query.
TEST(DnsManagerResolver, AHungNameHoldsUpNeitherAnotherNameNorTheStop) {
  if (const std::string why = test::SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::inChildProcess(
      [] {
        test::SilentNameServer names("quick.test", "127.0.0.9");
        const size_t threads = test::countThreads();
        const size_t descriptors = test::countDescriptors();
        Listener slow, quick;
        {
          DnsManager dns;
          dns.startThread();
          dns.addTaskHosts("slow.test", &slow);
          ASSERT_TRUE(test::waitUntil([&] { return names.queries() > 0; }));
          dns.addTaskHosts("quick.test", &quick);
          ASSERT_TRUE(quick.hears(1));
          EXPECT_EQ(quick.addresses.at(0).ipString(), "::ffff:127.0.0.9");
          EXPECT_EQ(platform::resolve("quick.test").addresses.size(), 1U);  // And one that its caller waits for.

          // The old thread waited here for as long as the resolver did: 150 s with this configuration.
          const uint64_t stopping = platform::monotonicMs();
          dns.stopThread();
          EXPECT_LT(platform::monotonicMs() - stopping, 1000U);
        }
        names.answer();  // Now the look-up that was given up ends, in the C library.
        EXPECT_TRUE(test::waitUntil(
            [&] { return test::countThreads() <= threads && test::countDescriptors() <= descriptors; }));
        EXPECT_EQ(slow.answers, 0);
      },
      100);
}

// Engines that stopped with their look-ups unanswered, one after the other in one process: each gave up three
// look-ups that the C library goes on with for minutes, on threads of which it runs at most 20.
TEST(DnsManagerResolver, LookUpsThatStoppedManagersGaveUpLeaveTheNextOneRoom) {
  if (const std::string why = test::SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::inChildProcess(
      [] {
        test::SilentNameServer names("quick.test", "127.0.0.9");
        const std::vector<std::string> silent = {"login.test", "stats.test", "nat.test"};
        for (int manager = 1; manager <= 10; ++manager) {
          DnsManager dns(silent);
          dns.startThread();
          ASSERT_TRUE(test::waitUntil([&] { return names.queries() >= silent.size(); }));
          Listener quick;
          dns.addTaskHosts("quick.test", &quick);
          // The old manager's answer waited in the C library's queue from the seventh on, for minutes here.
          ASSERT_TRUE(quick.hears(1)) << "manager " << manager;
          dns.removeHandler(&quick);
        }

        // Without taking them over, the managers would have filled every place from the fifth on. The answer of one
        // taken over reaches the manager that took it.
        DnsManager dns;
        Listener login;
        dns.addTaskHosts("login.test", &login);
        dns.startThread();
        names.answer();
        ASSERT_TRUE(login.hears(1));
        EXPECT_TRUE(login.addresses.empty());
      },
      100);
}

// More names than may be looked up at once: each waits its turn, none is refused, and every handler hears.
TEST(DnsManagerResolver, NamesBeyondTheLookUpsInFlightWaitTheirTurn) {
  if (const std::string why = test::SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::inChildProcess(
      [] {
        test::SilentNameServer names("quick.test", "127.0.0.9");
        std::vector<Listener> listeners(40);
        DnsManager dns;
        const auto ask = [&](size_t from, size_t to) {
          for (size_t i = from; i < to; ++i) dns.addTaskHosts(formatText("name%zu.test", i), &listeners[i]);
        };
        ask(0, 20);
        dns.startThread();
        ASSERT_TRUE(test::waitUntil([&] { return names.queries() > 0; }));  // The first turn took all 20.
        ask(20, 40);
        names.answer();
        for (Listener& listener : listeners) EXPECT_TRUE(listener.hears(1));  // The old manager refused 9.
      },
      100);
}

}  // namespace
}  // namespace kelt_pcdn
