#include "peer/servers/pcdn_tracker_mgr.h"

#include "peer/servers/peer_list_query_rsp.h"
#include "peer/servers/server_rig.h"
#include "protocol/wire_bytes.h"
#include "testnet/login_server.h"
#include "testnet/resource.h"
#include "testnet/tracker.h"

namespace kelt_pcdn::main_access {
namespace {

using namespace vex_vp2p;
using common::SockAddr;
using kelt::pcdn::PeerListQueryReqV2;
using kelt::pcdn::PeerListQueryRspV2;
using testnet::ownIp;
using testnet::Tracker;

class PcdnTrackerMgrTest : public ServerRig<PcdnTrackerMgr> {
 protected:
  PcdnTrackerMgrTest() {
    info_->setLoginInfo(testnet::LoginServer::tokenOf(info_->getMyId()), 3, 11);
    main_.call([this] {
      client_ = std::make_unique<PcdnTrackerMgr>(context());
      client_->Connect(&listener_);
      client_->Connect(&config_mgr_);
    });
  }

  void offer(const ServerList& trackers) {
    main_.call([&] { client_->OnUpdateAddr(trackers); });
  }
  bool isLoggedInTo(Tracker& tracker) {
    return test::waitUntil([&] { return tracker.tcp().count<TrackerLoginReq>() > 0; }) &&
           main_.waitUntil([this] { return client_->isLogined(); });
  }
  void logIn() {
    offer({tracker_.group(), spare_.group()});
    ASSERT_TRUE(isLoggedInTo(tracker_));
  }

  GetPCDNPeerListEvent queryFor(const std::string& name) {
    GetPCDNPeerListEvent event;
    event.channelInfo = {testnet::resourceId(kAppId, name), name, kAppId, "http://me:hunter2@cdn/" + name};
    event.callback = [this](const auto& outcome) { outcomes_.push_back(*outcome); };
    return event;
  }
  void raise(const BaseEvent& event) {
    main_.call([&] { client_->OnEvent(event); });
  }
  bool hasOutcomes(size_t count) {
    return main_.waitUntil([&] { return outcomes_.size() >= count; });
  }

  Tracker tracker_{ownIp(1)};
  Tracker spare_{ownIp(2)};
  std::vector<PCDNPeerListQueryRsp> outcomes_;
};

TEST_F(PcdnTrackerMgrTest, LogsInBeatsTakesPushesAndSaysGoodbye) {
  info_->setLocalIp(1), info_->setLocalPort(2), info_->setNatIp(3), info_->setNatPort(4);
  info_->setStunIp(5), info_->setStunPort(6), info_->setNatType(7);
  logIn();
  const auto login = tracker_.tcp().last<TrackerLoginReq>();
  EXPECT_EQ(std::tuple(login->netType, login->isp, login->province), std::tuple(2, 3, 11));

  tracker_.push(
      {{ConfigKey::kServerPeerSwitch, 0}, {ConfigKey::kTrackerHeartbeatSec, 0}, {ConfigKey::kScrambleTcp, 0}});
  ASSERT_TRUE(main_.waitUntil([&] { return !config_.isOn(ConfigKey::kScrambleTcp); }));
  tracker_.tcp().setSilent(true);
  tick(10);
  ASSERT_TRUE(test::waitUntil([&] { return tracker_.tcp().count<PeerHeartBeatReq>() == 1; }));
  const auto beat = tracker_.tcp().last<PeerHeartBeatReq>();
  EXPECT_EQ(std::tuple(beat->localIp, beat->localPort, beat->natIp, beat->natPort, beat->stunIp, beat->stunPort,
                       beat->natType, beat->pcdnSwitch, beat->sendStamp),
            std::tuple(1U, 2, 3U, 4, 5U, 6, 7, 0, nowMs()));
  EXPECT_FALSE(tracker_.tcp().lastWasScrambled());

  advance(42);
  PeerHeartBeatRsp answer;
  answer.echoedStamp = beat->sendStamp;
  tracker_.tcp().sendBytesToAll(answer.toWire(false));
  EXPECT_TRUE(logged("recv PeerHeartBeatRsp rtt 42ms"));

  main_.call([&] {
    client_->Leave();
    client_->CloseChannel();
  });
  EXPECT_TRUE(test::waitUntil([&] { return tracker_.tcp().count<PeerExitReq>() == 1; }));

  main_.call([&] {
    EXPECT_FALSE(client_->Leave());
    LOG_INFO("[test] after a goodbye without a connection");
  });
  ASSERT_TRUE(logged("[test] after a goodbye without a connection"));
  EXPECT_EQ(occurrences(test::readFile(log_.path()), "send PeerExitReq"), 1U);
}

TEST_F(PcdnTrackerMgrTest, TranslatesAQueryAndItsAnswer) {
  auto peer = Tracker::recordOf(5, SockAddr("1.2.3.4:5"), SockAddr("6.7.8.9:10"));
  peer.localIp = SockAddr("10.0.0.1").ipv4();
  peer.flags = 2;
  auto sixPeer = Tracker::recordOf(6, {}, {});
  sixPeer.extInfo = {{"nat6", "[2001:db8::1]:99"}};
  tracker_.adjust([&](auto& knobs) { knobs.files["a"] = {5ULL << 30, {peer, Tracker::recordOf(7, {}, {}), sixPeer}}; });
  info_->setIpv6Enable(true);
  logIn();

  GetPCDNPeerListEvent query = queryFor("a");
  const std::string resId = query.channelInfo.resId;
  query.querySeq = 256;
  query.exclude = {7};
  main_.call([&] { stats_.current().onTaskAdd(resId); });
  raise(query);
  ASSERT_TRUE(hasOutcomes(1));

  EXPECT_EQ(tracker_.tcp().last<PeerListQueryReqV2>()->extInfo,
            (TextMap{{"cache_key", "a"}, {"ipv6", ""}, {"type", "1"}}));
  EXPECT_EQ(stats_.current().counter(TaskStat::kQueries), 1U);
  EXPECT_EQ(stats_.current().counter(TaskStat::kFirstQueries), 1U) << "the sequence byte is 0";
  const PCDNPeerListQueryRsp& outcome = outcomes_[0];
  EXPECT_EQ(std::tuple(outcome.retCode, outcome.resId, outcome.uniKey, outcome.fileSize),
            std::tuple(TrackerResult::kOk, resId, query.channelInfo.url, 5ULL << 30));
  ASSERT_EQ(outcome.peers.size(), 2U);
  const PeerNodeInfo& node = outcome.peers[0];
  EXPECT_EQ(std::tuple(node.wanAddr, node.lanAddr, node.stunAddr, node.ipv6Addr),
            std::tuple(SockAddr("1.2.3.4:5"), SockAddr("10.0.0.1:5"), SockAddr("6.7.8.9:10"), SockAddr()));
  EXPECT_EQ(std::tuple(node.peerId, node.upSubStreamNum, node.capabilityFlags, node.natType, node.resRanges.at(resId)),
            std::tuple(5U, 100U, 2, 9U, peer.ranges));
  EXPECT_EQ(outcome.peers[1].ipv6Addr, SockAddr("[2001:db8::1]:99"));

  const std::string log = log_.finish();
  EXPECT_EQ(occurrences(log, "hunter2") + occurrences(log, info_->getPeerIdent().token), 0U);
}

TEST_F(PcdnTrackerMgrTest, SomeResultsCarryNoQueryInterval) {
  logIn();
  const std::map<int32_t, uint32_t> intervals = {{0, 30000}, {-2017, 30000}, {-2101, 30000}, {-2001, 0},
                                                 {-2005, 0}, {-2006, 0},     {-2100, 0}};
  for (const auto& entry : intervals) {
    tracker_.adjust([&](auto& knobs) { knobs.files["a"] = {.result = entry.first, .queryIntervalMs = 30000}; });
    outcomes_.clear();
    raise(queryFor("a"));
    ASSERT_TRUE(hasOutcomes(1));
    EXPECT_EQ(outcomes_[0].queryInterval, entry.second) << entry.first;
  }
}

TEST_F(PcdnTrackerMgrTest, AResourceHasOnePendingQuery) {
  raise(queryFor("early"));
  ASSERT_EQ(outcomes_.size(), 1U);
  EXPECT_EQ(outcomes_[0].retCode, TrackerResult::kNotSent);
  EXPECT_EQ(outcomes_[0].resId, testnet::resourceId(kAppId, "early"));

  logIn();
  GetPCDNPeerListEvent replaced = queryFor("a");
  replaced.callback = [](const auto&) { ADD_FAILURE() << "a replaced callback ran"; };
  GetPCDNPeerListEvent asksAgain = queryFor("c");
  asksAgain.callback = [this](const auto&) { raise(queryFor("c")); };
  main_.call([&] {
    raise(replaced);
    raise(queryFor("a"));
    raise(queryFor("b"));
    raise(CancelGetPeerListEvent{{}, testnet::resourceId(kAppId, "b")});
    raise(asksAgain);
  });
  ASSERT_TRUE(hasOutcomes(3));
  EXPECT_EQ(outcomes_[1].resId, testnet::resourceId(kAppId, "a"));
  EXPECT_EQ(outcomes_[2].resId, testnet::resourceId(kAppId, "c"));
}

TEST_F(PcdnTrackerMgrTest, BadFramesCostNeitherTheConnectionNorTheQuery) {
  logIn();
  PeerListQueryRspV2 good;
  good.resId = testnet::resourceId(kAppId, "a");
  good.message.assign(5000, 'x');
  const std::string wire(good.toWire(false));
  // The oversized one is also more than one receive request.
  tracker_.tcp().answerNextWith(test::frameOf(2423, std::string(40000, '\0')) + test::frameOf(2402) +
                                test::frameOf(2404) + test::frameOf(2410) + test::frameOf(7) + wire.substr(0, 18));
  raise(queryFor("a"));
  ASSERT_TRUE(logged("err cmd type, cmdType: 7,"));
  tracker_.tcp().sendBytesToAll(wire.substr(18));

  ASSERT_TRUE(hasOutcomes(1));
  EXPECT_TRUE(logged("Fails to decode PeerListQueryRspV2 msg, ret -1"));
  EXPECT_EQ(spare_.tcp().acceptedConnections(), 0U);
}

TEST_F(PcdnTrackerMgrTest, WalksPastEveryKindOfBrokenTracker) {
  Tracker garbling(ownIp(3));
  Tracker dying(ownIp(4));
  garbling.tcp().answerNextWith(std::string(40, '\xFF'));
  dying.tcp().answerNextWith(test::frameOf(2402, std::string(400, 'x')).substr(0, 30), true);
  spare_.tcp().stop();
  offer({{ownIp(5), {}}, {ownIp(6), {0}}, spare_.group(), garbling.group(), dying.group(), tracker_.group()});
  EXPECT_TRUE(isLoggedInTo(tracker_));
}

TEST_F(PcdnTrackerMgrTest, LeavesATrackerThatRefusesTheLoginOnceItHasBeenSilentFor25Seconds) {
  tracker_.adjust([](auto& knobs) { knobs.loginResult = -1; });
  offer({tracker_.group(), spare_.group()});
  ASSERT_TRUE(logged("login Trackersvr failed"));
  tick(24);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kTrackerTimeouts), 0U);
  tick(1);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kTrackerTimeouts), 1U);
  EXPECT_TRUE(isLoggedInTo(spare_));
  EXPECT_EQ(tracker_.tcp().count<PeerHeartBeatReq>(), 0U);

  config_.SetConfig(ConfigKey::kTrackerHeartbeatSec, -1);  // Times 1000 it overflows 32 bits.
  tick(30);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kTrackerTimeouts), 1U);
}

// A period of 2^32 ticks would never come round: no heartbeat, and a dead link kept for good.
TEST_F(PcdnTrackerMgrTest, BeatsAndLeavesASilentTrackerWithinTheHourWhateverPeriodIsPushed) {
  config_.SetConfig(ConfigKey::kTrackerHeartbeatSec, -1);
  logIn();
  tracker_.tcp().setSilent(true);
  int seconds = 0;
  for (; seconds < 3600 + 15 + 5 && stats_.current().counter(GlobalStat::kTrackerTimeouts) == 0; ++seconds) tick(1);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kTrackerTimeouts), 1U);
  EXPECT_GE(seconds, 3600 + 15);
  EXPECT_TRUE(test::waitUntil([&] { return tracker_.tcp().count<PeerHeartBeatReq>() == 1; }));
}

TEST_F(PcdnTrackerMgrTest, AsksForAddressesWhileItHasNone) {
  tick(10);
  EXPECT_EQ(eventCount(EventType::kRequestFetchTracker), 2U);
  logIn();
  tick(5);
  EXPECT_EQ(eventCount(EventType::kRequestFetchTracker), 2U);

  spare_.tcp().stop();
  tracker_.tcp().restart();
  ASSERT_TRUE(logged("can't get unused addr"));
  tick(5);
  EXPECT_EQ(eventCount(EventType::kRequestFetchTracker), 3U);
  logIn();
}

}  // namespace
}  // namespace kelt_pcdn::main_access
