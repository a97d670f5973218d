#include "peer/servers/login_mgr.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "peer/servers/server_rig.h"
#include "protocol/wire_bytes.h"
#include "testnet/login_server.h"

namespace kelt_pcdn::main_access {
namespace {

using namespace vex_vp2p;
using testnet::LoginServer;
using testnet::ownIp;

class LoginMgrTest : public ServerRig<LoginMgr> {
 protected:
  void start(const std::string& host = testnet::ownIpText(1)) {
    main_.call([&] {
      client_ = std::make_unique<LoginMgr>(context(), host);
      client_->sigTrackerAddr.connect(&listener_, [this](const ServerList& list) { trackers_.push_back(list); });
      client_->sigStunAddr.connect(&listener_, [this](const ServerList& list) { stun_lists_.push_back(list); });
      client_->Login();
    });
  }
  bool isLoggedIn() {
    return main_.call([this] { return client_->isLogined(); });
  }
  // The server has its turn between two steps, so that it has answered what it was asked before the clock moves on:
  // a server that runs late cannot pass for one that never answers.
  [[nodiscard]] bool runUntil(const std::function<bool()>& condition, uint32_t stepMs) {
    return ServerRig::runUntil([&] { return server_.tcp().call([] { return false; }) || condition(); }, stepMs);
  }
  // The clock stops at the request, or a slow answer would be asked for twice.
  bool logsIn() {
    return runUntil([this] { return server_.tcp().count<PeerLoginReq>() > 0; }, 30) &&
           test::waitUntil([this] { return isLoggedIn(); });
  }
  void raise(const BaseEvent& event) {
    main_.call([&] { client_->OnEvent(event); });
  }

  const LoginServer::Knobs knobs_{.trackers = {{0x0100000A, {80, 81}}}, .stunServers = {{0x0200000A, {90}}}};
  LoginServer server_{ownIp(1), knobs_};
  std::vector<ServerList> trackers_;
  std::vector<ServerList> stun_lists_;
};

TEST_F(LoginMgrTest, LogsInHandsOnTheListsAndHangsUp) {
  start();
  ASSERT_TRUE(logsIn());

  const auto request = server_.tcp().last<PeerLoginReq>();
  EXPECT_EQ(std::tuple(request->sdkVersion, request->appId, request->peerId, request->devType),
            std::tuple(200001U, kAppId, info_->getMyId(), 1));
  EXPECT_TRUE(server_.tcp().lastWasScrambled());
  EXPECT_TRUE(LoginServer::isGenuine(info_->getPeerIdent()));
  EXPECT_EQ(std::pair(info_->getIsp(), info_->getProvince()), std::pair(knobs_.isp, knobs_.province));
  EXPECT_EQ(trackers_.at(0).at(0).ports, knobs_.trackers[0].ports);
  EXPECT_EQ(stun_lists_.at(0).at(0).ip, knobs_.stunServers[0].ip);
  EXPECT_TRUE(test::waitUntil([&] { return server_.tcp().openConnections() == 0; }));

  tick(30);
  const std::string log = log_.finish();
  EXPECT_EQ(occurrences(log, "Tcplink Connect successful"), 1U) << "nothing was wanted";
  EXPECT_EQ(occurrences(log, info_->getPeerIdent().token), 0U);
}

TEST_F(LoginMgrTest, EachExchangeGoesToTheNextAddress) {
  LoginServer second(ownIp(2), knobs_);
  const platform::ResolverOverride name(resolvesTo({ownIp(1), ownIp(2)}));
  start("login.invalid");
  raise(RequestFetchTrackerEvent{});
  ASSERT_TRUE(logsIn());

  tick(11);  // The first run only begins the period.
  ASSERT_TRUE(logged("Tcplink Connect successful", 2));
  tick(1);
  ASSERT_TRUE(main_.waitUntil([&] { return trackers_.size() == 2; }));
  EXPECT_EQ(second.tcp().count<TrackerQueryReq>(), 1U);

  raise(StunServersExhaustedEvent{});
  tick(10);
  ASSERT_TRUE(logged("[login] dns resolve, domain", 4)) << "both are used up";
  tick(1);
  ASSERT_TRUE(logged("Tcplink Connect successful", 3));
  tick(1);
  ASSERT_TRUE(main_.waitUntil([&] { return stun_lists_.size() == 2; }));
  EXPECT_EQ(server_.tcp().count<StunQueryReq>(), 1U);
}

TEST_F(LoginMgrTest, SurvivesEveryBadAnswer) {
  const struct {
    std::string bytes;
    bool serverCloses;
  } answers[] = {
      {std::string(40, '\xFF'), false},
      {test::frameOf(9999), false},
      {test::frameOf(1402), false},
      {test::frameOf(1402, std::string(9000, '\0')), false},
      {"", true},
      {test::frameOf(1402, std::string(9000, 'x')).substr(0, 30), true},  // The next connection is not its rest.
  };
  start();
  size_t requests = 0;
  const auto asksAgain = [&] {
    ++requests;
    return runUntil([&] { return server_.tcp().count<PeerLoginReq>() == requests; }, 30) &&
           logged("LoginMgr close channel", requests);
  };
  for (const auto& answer : answers) {
    server_.tcp().answerNextWith(answer.bytes, answer.serverCloses);
    ASSERT_TRUE(asksAgain()) << requests;
    EXPECT_FALSE(isLoggedIn());
  }
  ASSERT_TRUE(asksAgain());
  EXPECT_TRUE(isLoggedIn());
  EXPECT_TRUE(logged("[protocol] err cmd type, cmdType: 9999, len: 16"));
  EXPECT_TRUE(logged("[protocol] decode failed, cmdType: 1402, len: 9016"));
}

TEST_F(LoginMgrTest, HandlesEveryFrameThatArrivedBeforeTheClose) {
  PeerLoginRsp login;
  TrackerQueryRsp trackers;
  server_.tcp().answerNextWith(std::string(login.toWire(true)).append(trackers.toWire(false)));
  start();
  ASSERT_TRUE(logsIn());
  EXPECT_EQ(trackers_.size(), 2U);
}

TEST_F(LoginMgrTest, TriesADeadServerOnceASecondUntilItIsBack) {
  server_.tcp().stop();
  const uint32_t started = nowMs();
  start();
  ASSERT_TRUE(runUntil([&] { return nowMs() - started >= 3000; }, 30));
  server_.tcp().start();
  ASSERT_TRUE(logsIn());
  EXPECT_LE(occurrences(log_.finish(), "add domain to DnsManager"), 1 + (nowMs() - started) / 1000);
}

// Each request that goes unanswered holds the login for 10 s; the second server is then asked.
TEST_F(LoginMgrTest, LeavesAServerThatAcceptsAndNeverAnswers) {
  LoginServer second(ownIp(2), knobs_);
  server_.tcp().setSilent(true);
  const platform::ResolverOverride name(resolvesTo({ownIp(1), ownIp(2)}));
  const uint32_t started = nowMs();
  start("login.invalid");
  raise(RequestFetchTrackerEvent{});
  ASSERT_TRUE(runUntil([&] { return isLoggedIn() || nowMs() - started > 60000; }, 100));
  ASSERT_TRUE(isLoggedIn());
  EXPECT_GE(nowMs() - started, 10000U);
  EXPECT_GE(server_.tcp().count<PeerLoginReq>(), 10U) << "asked once a second";
  EXPECT_EQ(server_.tcp().acceptedConnections(), 1U);
  EXPECT_GE(second.tcp().count<PeerLoginReq>(), 1U);

  // The query goes to the silent server again, once both have been used and the name looked up again.
  const uint32_t loggedIn = nowMs();
  ASSERT_TRUE(
      runUntil([&] { return main_.call([&] { return trackers_.size() == 2; }) || nowMs() - loggedIn > 60000; }, 100));
  EXPECT_GE(server_.tcp().count<TrackerQueryReq>(), 1U);
  EXPECT_GE(second.tcp().count<TrackerQueryReq>(), 1U);
  EXPECT_TRUE(logged("no answer from " + testnet::ownIpText(1), 2));
}

TEST_F(LoginMgrTest, LooksTheNameUpAgainOnceEveryAddressHasFailed) {
  std::atomic<int> lookups = 0;
  const platform::ResolverOverride name([&](const std::string& host) {
    return resolvesTo({++lookups == 1 ? ownIp(3) : ownIp(1)})(host);  // Nobody listens at the first.
  });
  start("login.invalid");
  ASSERT_TRUE(logsIn());
  EXPECT_EQ(lookups, 2);
}

// A name whose answer holds no IPv4 address, or whose every address refuses, is looked up again after a pause that
// doubles, up to 5 minutes. The old client looked it up again every second for ever.
TEST_F(LoginMgrTest, BacksOffFromANameThatGivesNothingUsable) {
  const struct {
    const char* name;
    platform::Resolution answer;
  } cases[] = {
      {"v6only.invalid", {.addresses = {*platform::parseIpv6("::1")}}},
      {"refused.invalid", {.addresses = {platform::mapIpv4(ownIp(3))}}},  // Nobody listens there.
  };
  for (const auto& testCase : cases) {
    const char* const name = testCase.name;
    const platform::Resolution& answer = testCase.answer;
    std::mutex stamps_lock;
    std::vector<uint32_t> stamps;
    const auto lookups = [&] {
      const std::lock_guard lock(stamps_lock);
      return stamps.size();
    };
    const platform::ResolverOverride resolver([&](const std::string& host) -> std::optional<platform::Resolution> {
      if (host != name) return std::nullopt;
      // Every other look-up reaches the resolver late, as on a busy machine.
      if (lookups() % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::lock_guard lock(stamps_lock);
      stamps.push_back(nowMs());
      return answer;
    });
    // The clock stands still from a request until its answer, so that a stamp is the time of the request.
    const auto passUntil = [&](const std::function<bool()>& done, uint32_t stepMs) {
      for (int step = 0; step < 2000; ++step) {
        if (!main_.waitUntil([&] { return !client_->looksUpTheName(); })) return false;
        if (done()) return true;
        advance(stepMs);
      }
      return false;
    };
    start(name);
    const uint32_t started = nowMs();
    ASSERT_TRUE(passUntil([&] { return nowMs() - started >= 1200000; }, 1000));
    const size_t before = lookups();
    main_.call([&] { client_->onNetworkSwitch(); });
    const uint32_t switched = nowMs();
    ASSERT_TRUE(passUntil([&] { return lookups() > before; }, 100));
    EXPECT_LE(nowMs() - switched, 1000U + 10000U) << name << ": from a second again";

    const std::lock_guard lock(stamps_lock);
    stamps.pop_back();
    ASSERT_GE(stamps.size(), 9U) << name;
    EXPECT_LE(stamps.size(), 14U) << name;
    for (size_t i = 1; i < stamps.size(); ++i) {
      const uint32_t gap = stamps[i] - stamps[i - 1];
      EXPECT_GE(gap, std::min(1000U << (i - 1), 300000U)) << name << " before lookup " << i;
      EXPECT_LE(gap, 300000U + 10000U) << name << " before lookup " << i;
    }
  }
}

TEST_F(LoginMgrTest, KeepsOneLookupOutstanding) {
  std::atomic<bool> answer = false;
  const platform::ResolverOverride slow([&](const std::string& host) {
    (void)test::waitUntil([&] { return answer.load(); });
    return resolvesTo({ownIp(1)})(host);
  });
  start("login.invalid");
  for (int i = 0; i < 200; ++i) advance(30);
  const std::string log = log_.finish();
  answer = true;

  EXPECT_EQ(occurrences(log, "addTaskHosts host"), 1U);
  EXPECT_TRUE(logsIn());
}

TEST_F(LoginMgrTest, AForbiddingResultSuspendsQueriesButNotTheLogin) {
  config_.SetConfig(ConfigKey::kForbidQueryMs, 40000);
  config_.SetConfig(ConfigKey::kLoginQueryPeriodSec, 0);
  server_.adjust([](auto& knobs) { knobs.loginResult = -10001; });
  const uint32_t started = nowMs();
  start();
  raise(RequestFetchTrackerEvent{});
  ASSERT_TRUE(runUntil([&] { return server_.tcp().count<PeerLoginReq>() >= 2; }, 30));
  EXPECT_GE(nowMs() - started, 1000U);
  EXPECT_TRUE(info_->getPeerIdent().token.empty());

  server_.adjust([](auto& knobs) { knobs.loginResult = 0, knobs.queryResult = -1006; });
  ASSERT_TRUE(runUntil([&] { return server_.tcp().count<TrackerQueryReq>() >= 1; }, 500));
  EXPECT_GE(nowMs() - started, 40000U);
  ASSERT_TRUE(logged("set forbid query from 0 to 1", 2));

  server_.adjust([](auto& knobs) { knobs.queryResult = 0; });
  const auto hasTrackersAgain = [&] { return trackers_.size() >= 2; };
  EXPECT_TRUE(runUntil([&] { return main_.call(hasTrackersAgain); }, 500)) << "the refused wish still stands";
}

// A period or a pause of 2^32 ms would never end, and the engine would never learn of a tracker again.
TEST_F(LoginMgrTest, AsksWithinTheHourWhateverPeriodOrPauseIsPushed) {
  config_.SetConfig(ConfigKey::kLoginQueryPeriodSec, -1);
  server_.adjust([](auto& knobs) { knobs.queryResult = -1006; });
  start();
  raise(RequestFetchTrackerEvent{});
  ASSERT_TRUE(logsIn());
  tick(3598);
  EXPECT_EQ(server_.tcp().count<TrackerQueryReq>(), 0U);
  ASSERT_TRUE(runUntil([&] { return server_.tcp().count<TrackerQueryReq>() == 1; }, 1000));
  ASSERT_TRUE(logged("set forbid query from 0 to 1"));

  config_.SetConfig(ConfigKey::kLoginQueryPeriodSec, 0);
  config_.SetConfig(ConfigKey::kForbidQueryMs, -1);
  server_.adjust([](auto& knobs) { knobs.queryResult = 0; });
  tick(3598);
  EXPECT_EQ(server_.tcp().count<TrackerQueryReq>(), 1U);
  ASSERT_TRUE(runUntil([&] { return server_.tcp().count<TrackerQueryReq>() == 2; }, 1000));
  EXPECT_TRUE(main_.waitUntil([&] { return trackers_.size() == 2; }));
}

TEST_F(LoginMgrTest, KeepsAskingUntilTheStunListIsUsable) {
  config_.SetConfig(ConfigKey::kLoginQueryPeriodSec, 1);
  const std::vector<ServerList> lists = {{}, {{1, {}}, {2, {90}}}, {{0, {90}}}, knobs_.stunServers};
  for (const ServerList& list : lists) {
    server_.adjust([&](auto& knobs) { knobs.stunServers = list; });
    if (!client_) start();
    const auto arrived = [&] {
      return !stun_lists_.empty() && stun_lists_.back().size() == list.size() &&
             (list.empty() || stun_lists_.back()[0].ip == list[0].ip);
    };
    ASSERT_TRUE(runUntil([&] { return main_.call(arrived); }, 250));
  }
  const size_t asked = occurrences(log_.finish(), "send StunQueryReq");
  ASSERT_TRUE(runUntil([&, until = nowMs() + 10000] { return isTimeAfter(nowMs(), until); }, 250));
  EXPECT_LE(server_.tcp().count<StunQueryReq>(), asked);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
