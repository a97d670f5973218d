/*
 * Tests that HostLookup hands a name's addresses to its callback on the owner's thread, and how
 * long it holds back further requests. Answers are injected with setHostIp, except in the test
 * that runs the manager's thread with a replaced resolver. The tests of the pauses freeze the
 * clock, so time passes there just by advance.
 */
#include "base/host_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/time_stamp.h"
#include "support/wait.h"

namespace kelt_pcdn {
namespace {

// The test's own thread stands in for "pcdn_dns".
TEST(HostLookup, AnswersOnItsOwnersThreadAndNeverAfterItsEnd) {
  const test::RunningThread owner;
  DnsManager dns;
  const auto resolve = [&] { dns.setHostIp("server.invalid", {common::IPAddress(0x0100000A)}); };
  std::vector<std::thread::id> answeredOn;
  // Held by pointer so that the owner's thread can end it at a chosen moment, with an answer still
  // on its way.
  auto lookup = std::make_unique<HostLookup>(dns, owner.get(), "server.invalid",
                                             [&](const auto&) { answeredOn.push_back(std::this_thread::get_id()); });
  lookup->ask(nowMs());
  resolve();

  owner.call([&] {
    resolve();  // This answer is still queued when the lookup ends,
    lookup.reset();
  });
  resolve();  // and this one finds nobody registered.

  // The vector is read on the test's thread without a lock, so this call to the owner has to come
  // first. One id is expected, from the first resolve alone.
  const std::thread::id ownerId = owner.call([] { return std::this_thread::get_id(); });
  EXPECT_EQ(answeredOn, std::vector{ownerId});
}

TEST(HostLookup, AsksTheResolverAgainOnlyWhenAskedAfresh) {
  std::atomic<uint32_t> lookups = 0;
  const platform::ResolverOverride resolver([&](const std::string&) {
    // The round becomes the IPv4 address, so each answer shows which look-up it came from.
    const uint32_t round = ++lookups;
    return platform::Resolution{.addresses = {*platform::parseIpv6("::1"), platform::mapIpv4(round)}};
  });
  const test::RunningThread owner;
  DnsManager dns;
  dns.startThread();
  std::vector<std::deque<uint32_t>> answers;
  HostLookup lookup(dns, owner.get(), "server.invalid", [&](const auto& ipv4s) { answers.push_back(ipv4s); });
  const auto answersAre = [&](const std::vector<std::deque<uint32_t>>& expected) {
    // Comparing the whole history also catches a wrong answer, or a surplus one that has arrived
    // by then. It runs on the owner's thread, where the callback writes.
    return owner.waitUntil([&] { return answers.size() >= expected.size(); }) &&
           owner.call([&] { return answers == expected; });
  };

  owner.call([&] { lookup.ask(nowMs()); });
  ASSERT_TRUE(answersAre({{1}}));
  owner.call([&] { lookup.ask(nowMs()); });
  ASSERT_TRUE(answersAre({{1}, {1}})) << "a stored answer";
  owner.call([&] { lookup.askAfresh(nowMs()); });
  ASSERT_TRUE(answersAre({{1}, {1}, {2}})) << "the IPv6 address, which the client never saw, is forgotten too";
  EXPECT_EQ(lookups, 2U);
  // lookup and answers are destroyed before dns, so its thread is stopped while they still exist.
  dns.stopThread();
}

TEST(HostLookup, KeepsOneRequestOutstandingAndAsksAtMostOnceASecond) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const test::RunningThread owner;
  DnsManager dns;  // Not running: a request waits.
  std::atomic<int> answers = 0;
  HostLookup lookup(dns, owner.get(), "server.invalid", [&](const auto&) { ++answers; });
  const auto mayAskAfter = [&](uint32_t ms) {
    // The steps add up: 9999 and then 1 test the border at 10000 ms for an unanswered request, 999
    // and then 1 the border at 1000 ms once an answer is in.
    clock.advance(ms);
    return owner.call([&] { return lookup.mayAsk(nowMs()); });
  };
  EXPECT_TRUE(mayAskAfter(0));
  owner.call([&] { lookup.ask(nowMs()); });
  EXPECT_FALSE(mayAskAfter(9999));
  EXPECT_TRUE(mayAskAfter(1)) << "the request counts as lost";

  owner.call([&] { lookup.ask(nowMs()); });
  dns.setHostIp("server.invalid", {});
  ASSERT_TRUE(test::waitUntil([&] { return answers == 1; }));
  EXPECT_FALSE(mayAskAfter(999));
  EXPECT_TRUE(mayAskAfter(1));
}

// Each round of failed addresses doubles the pause before the next request, up to 5 minutes.
TEST(HostLookup, ThePauseDoublesUntilTheNameServesOrTheNetworkChanges) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const test::RunningThread owner;
  DnsManager dns;
  std::atomic<int> answers = 0;
  HostLookup lookup(dns, owner.get(), "server.invalid", [&](const auto&) { ++answers; });
  // Asks afresh as soon as it may, answers, and gives the pause that it waited.
  const auto nextPause = [&] {
    uint32_t waited = 0;
    for (; !owner.call([&] { return lookup.mayAsk(nowMs()); }); waited += 1000) clock.advance(1000);
    owner.call([&] { lookup.askAfresh(nowMs()); });
    // Read before the answer is injected; later, the callback might already have counted it.
    const int heard = answers;
    dns.setHostIp("server.invalid", {});
    EXPECT_TRUE(test::waitUntil([&] { return answers == heard + 1; }));
    return waited;
  };
  owner.call([&] { lookup.ask(nowMs()); });
  dns.setHostIp("server.invalid", {});
  ASSERT_TRUE(test::waitUntil([&] { return answers == 1; }));

  std::vector<uint32_t> pauses;
  // Eleven rounds reach the limit twice: 256000 doubled would be 512000, and 300000 takes its
  // place.
  for (int round = 0; round < 11; ++round) pauses.push_back(nextPause());
  EXPECT_EQ(pauses,
            (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}));
  owner.call([&] { lookup.restartPause(); });
  EXPECT_EQ(nextPause(), 1000U);
  EXPECT_EQ(nextPause(), 2000U);
}

}  // namespace
}  // namespace kelt_pcdn
