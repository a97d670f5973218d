#include "base/dns_manager.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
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

}  // namespace
}  // namespace kelt_pcdn
