#include "peer/nodes/peer_pinger.h"

#include "peer/node_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using vex_vp2p::PeerLeaveNetwork;
using vex_vp2p::PeerPingReq;
using vex_vp2p::PeerPingReq2;
using vex_vp2p::PeerPingRsp;
using vex_vp2p::PeerPingRsp2;

class PeerPingerTest : public NodeRig {
 protected:
  template <typename Ping>
  static Ping pingFrom(uint64_t peerId, uint32_t totalSent, uint8_t subStreams = 4) {
    Ping ping;
    ping.fromPeerId = peerId;
    ping.sendStamp = 1234;
    ping.totalSentPkt = totalSent;
    ping.wanUploadUsableSubstreamNum = subStreams;
    return ping;
  }

  template <typename Answer>
  static Answer answerFrom(uint64_t peerId, uint32_t rtt) {
    Answer answer;  // with a sent count of 0
    answer.fromPeerId = peerId;
    answer.echoedStamp = nowMs() - rtt;
    return answer;
  }

  template <typename Answer>
  static Answer answerTo(uint64_t peerId, uint32_t stamp) {
    Answer answer;
    answer.fromPeerId = peerId;
    answer.echoedStamp = stamp;
    return answer;
  }

  // Pings the edge node at once, and has it answer `rtt` ms later. Returns the answer.
  PeerPingRsp roundTrip(uint64_t peerId, uint32_t rtt) {
    pinger.PingPeerNow(peerId, nowMs());
    const auto answer = answerTo<PeerPingRsp>(peerId, takeOne<PeerPingReq>().sendStamp);
    after(rtt);
    pinger.onFcePeerPingRsp(answer, wanOf(peerId), nowMs());
    return answer;
  }

  void leave(uint64_t peerId, const SockAddr& source) {
    PeerLeaveNetwork notice;
    notice.fromPeerId = peerId;
    pinger.onPeerLeaveNetwork(notice, source, nowMs());
  }

  PeerNodePtr punchedClient(uint64_t peerId) {
    self.setEnableP2p(true);
    auto node = std::make_shared<P2PNodeInfo>();
    node->peerId = peerId;
    node->wanAddr = wanOf(peerId);
    table.AddPunchedPeer(node, /*isActive=*/false, nowMs());
    return node;
  }
};

TEST_F(PeerPingerTest, PingsEdgeNodesAtTheirIntervalAndKeepsSaneRoundTrips) {
  const PeerNodePtr node = punched(1);
  punchedClient(2);
  for (uint32_t total : {1, 2}) {
    pinger.PingPunchedPeers(after(3000));
    EXPECT_THAT(sent, IsEmpty());
    pinger.PingPunchedPeers(after(1));
    const auto ping = takeOne<PeerPingReq>();
    EXPECT_TRUE(ping.to == wanOf(1) && ping.scrambled);
    EXPECT_NE(ping.sendStamp, nowMs()) << "a stamp that one could guess";
    EXPECT_EQ(ping.totalSentPkt, total);
    EXPECT_EQ(ping.appId, kAppId);
  }

  for (uint32_t rtt : {30, 50, 10000}) roundTrip(1, rtt);
  EXPECT_EQ(node->averageRtt(), 40U);
}

// A node whose NAT re-maps its port mid-transfer pings from the new port, while its transfers at the old one go
// unanswered. It is asked there, and moves once it has answered there and the old port has left a few of its round
// trips and two pings unanswered.
TEST_F(PeerPingerTest, AnEdgeNodeThatPingsFromANewPortIsCheckedThereAndMoves) {
  const PeerNodePtr node = punched(1);
  roundTrip(1, 10);
  const SockAddr newPort(wanOf(1).ipv4(), 4444);
  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(1, 1), newPort, after(1000));
  take<PeerPingRsp>();
  const auto pings = take<PeerPingReq>();
  ASSERT_EQ(pings.size(), 2U);
  EXPECT_TRUE(pings[0].to == newPort && pings[1].to == wanOf(1));
  pinger.onFcePeerPingRsp(answerTo<PeerPingRsp>(1, pings[0].sendStamp), newPort, after(10));
  pinger.FollowAddressChecks(after(PeerPinger::kMinAddressCheckMs / 2 - 10));
  EXPECT_EQ(takeOne<PeerPingReq>().to, wanOf(1)) << "asked again where it is";
  pinger.FollowAddressChecks(after(PeerPinger::kMinAddressCheckMs / 2 - 1));
  EXPECT_EQ(node->address(false), wanOf(1)) << "the old port had its time to answer";
  pinger.FollowAddressChecks(after(1));
  EXPECT_EQ(node->address(false), newPort);
}

// However far the node is, and however late the timer asks its old port again, that ping has its time and the node
// moves.
TEST_F(PeerPingerTest, AFarEdgeNodeMovesAsWellWhenItsOldPortIsAskedAgainLate) {
  for (const uint32_t rtt : {100U, 300U, 400U, 2000U}) {
    for (const uint32_t phase : {0U, 10U, 20U, 29U}) {
      SCOPED_TRACE(rtt);
      SCOPED_TRACE(phase);
      const PeerNodePtr node = punched(1);
      roundTrip(1, rtt);
      const SockAddr newPort(wanOf(1).ipv4(), 4444);
      pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(1, 1), newPort, after(5000));
      sent.clear();
      ASSERT_TRUE(node->addressCheck);
      pinger.onFcePeerPingRsp(answerTo<PeerPingRsp>(1, node->addressCheck->stamp), newPort, after(10));
      after(phase);
      // as the node manager's timer does, a little later than every 30 ms
      for (uint32_t waited = 10 + phase; waited <= PeerPinger::kAddressCheckMs + 100 && node->address(false) != newPort;
           waited += 31) {
        pinger.FollowAddressChecks(after(31));
      }
      EXPECT_EQ(node->address(false), newPort);
      table.forget(1);
      sent.clear();
      after(5000);
    }
  }
}

TEST_F(PeerPingerTest, APushedIntervalOfWeeksPingsHourly) {
  push(ConfigKey::kPeerPingIntervalMs, 0xFFFFFFFF);
  punched(1);
  pinger.PingPunchedPeers(after(500));
  EXPECT_THAT(sent, IsEmpty());
  pinger.PingPunchedPeers(after(3600 * 1000));
  takeOne<PeerPingReq>();
}

TEST_F(PeerPingerTest, AnEdgeNodesPingsMeasureLossForItsAnswerAndTheBudget) {
  const PeerNodePtr node = punched(1);
  channel->UpdatePeerRecvData(1, nowMs(), 2949);
  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(1, 3000, 9), SockAddr(wanOf(1).ipv4(), 1), nowMs());
  auto answer = takeOne<PeerPingRsp>();
  EXPECT_TRUE(answer.to == wanOf(1) && answer.echoedStamp == 1234 && answer.sent == 3000 && answer.received == 2950);
  EXPECT_EQ(node->upSubStreamNum, 9U);
  EXPECT_EQ(counter(GlobalStat::kEdgePacketsSent), 3000U);

  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(1, 3000), wanOf(1), nowMs());
  answer = takeOne<PeerPingRsp>();
  EXPECT_TRUE(answer.sent == 0 && answer.received == 0);

  realLinks = 8;
  const auto budget = channels.GetDownloadController(PeerNodeType::kPcdn);
  budget->LinkNumOnTimeout(after(10000));
  EXPECT_EQ(budget->GetTheoryP2pLinkNum(), 9U);
}

// Anyone can introduce itself as an edge node with a permit that we did not ask for, and answer our ping from its own
// host. Only edge nodes that the tracker lists for a resource steer how many links we keep.
TEST_F(PeerPingerTest, TheBudgetTakesTheLossOfListedEdgeNodesAlone) {
  punched(1);
  channel->UpdatePeerRecvData(1, nowMs(), 2949);
  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(1, 3000), wanOf(1), nowMs());
  for (uint64_t madeUp : {2, 3}) {
    vex_vp2p::PtlPunchNodeRsp permit;
    permit.fromPeerId = madeUp;
    permit.toPeerId = self.getMyId();
    permit.isPermit = 1;
    puncher.onPeerPunchRsp(permit, wanOf(madeUp), nowMs());
    const auto answer = answerTo<PeerPingRsp>(madeUp, takeOne<PeerPingReq>().sendStamp);
    pinger.onFcePeerPingRsp(answer, wanOf(madeUp), nowMs());
    pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(madeUp, 2000), wanOf(madeUp), nowMs());
    EXPECT_EQ(take<PeerPingRsp>().back().received, 2U);  // all but one in a thousand lost, it says
  }

  realLinks = 8;
  const auto budget = channels.GetDownloadController(PeerNodeType::kPcdn);
  budget->LinkNumOnTimeout(after(10000));
  EXPECT_EQ(budget->GetTheoryP2pLinkNum(), 9U);
}

TEST_F(PeerPingerTest, AnswersOnlyPunchedPeersAndEachInItsOwnKind) {
  punched(1);
  const PeerNodePtr client = punchedClient(2);
  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(2, 1), wanOf(2), nowMs());
  pinger.onP2pPeerPingReq(pingFrom<PeerPingReq2>(1, 1), wanOf(1), nowMs());
  pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(3, 1), wanOf(3), nowMs());
  pinger.onP2pPeerPingReq(pingFrom<PeerPingReq2>(3, 1), wanOf(3), nowMs());
  EXPECT_THAT(sent, IsEmpty());

  pinger.onP2pPeerPingReq(pingFrom<PeerPingReq2>(2, 10, 7), wanOf(2), nowMs());
  const auto answer = takeOne<PeerPingRsp2>();
  EXPECT_TRUE(answer.sent == 10 && answer.received == 2 && !answer.scrambled);
  EXPECT_EQ(client->upSubStreamNum, 7U);
}

// Copies of an old answer, or an answer to a ping that we never sent, would move the round trip that scores a peer.
// An edge node answers from the one address that it has; client peers are never pinged, so nothing of theirs answers.
TEST_F(PeerPingerTest, TakesARoundTripOnceFromTheAnswerToAPingOfOurs) {
  const PeerNodePtr node = punched(1);
  const PeerNodePtr client = punchedClient(2);
  int announced = 0;
  listener.RegisterHandler(EventType::kUpdatePeerInteractInfo, [&](const BaseEvent&) { ++announced; });

  const auto answered = roundTrip(1, 40);
  pinger.PingPeerNow(1, after(1000));
  const auto awaited = answerTo<PeerPingRsp>(1, takeOne<PeerPingReq>().sendStamp);
  const uint32_t before = node->lastRecvTime;
  for (int copy = 0; copy < 3; ++copy) pinger.onFcePeerPingRsp(answered, wanOf(1), after(500));
  pinger.onFcePeerPingRsp(answerFrom<PeerPingRsp>(1, 20), wanOf(1), nowMs());
  // From another port of its IP: it may have moved, which a ping there asks.
  const SockAddr otherPort(wanOf(1).ipv4(), 7001);
  pinger.onFcePeerPingRsp(awaited, otherPort, nowMs());
  pinger.onP2pPeerPingRsp(answerFrom<PeerPingRsp2>(2, 25), wanOf(2), nowMs());
  pinger.onFcePeerPingRsp(answerFrom<PeerPingRsp>(3, 25), wanOf(3), nowMs());  // a peer that we have not pinged
  EXPECT_EQ(node->lastRecvTime, before);
  EXPECT_EQ(counter(GlobalStat::kPeerMessagesDropped), 7U);
  const auto checks = take<PeerPingReq>();
  ASSERT_EQ(checks.size(), 2U);
  EXPECT_TRUE(checks[0].to == otherPort && checks[1].to == wanOf(1));

  pinger.onFcePeerPingRsp(awaited, wanOf(1), nowMs());
  EXPECT_EQ(node->rttStat.size(), 2U);
  EXPECT_EQ(node->averageRtt(), 770U);
  EXPECT_EQ(client->rttStat.size(), 0U);
  EXPECT_EQ(announced, 0);
  EXPECT_THAT(sent, IsEmpty());
}

TEST_F(PeerPingerTest, DropsAPeerAfterSevenSilentSeconds) {
  for (uint64_t peerId : {1, 2, 3, 4}) punched(peerId);
  channels.DeletePeerNode(4, PeerNodeType::kPcdn);
  pinger.CheckPeerTimeout(after(7000));
  EXPECT_THAT(channel->GetPeers(), ElementsAre(1, 2, 3));

  roundTrip(2, 1);
  channel->UpdatePeerRecvData(3, nowMs(), 1);
  pinger.CheckPeerTimeout(after(1));
  EXPECT_THAT(channel->GetPeers(), ElementsAre(2, 3));
  EXPECT_FALSE(hasRecord(1));
  EXPECT_EQ(counter(GlobalStat::kPeerTimeouts), 1U);
  EXPECT_THAT(sent, IsEmpty());
}

// A peer that we failed to punch keeps its bar: we know no host of it, so its leave notice proves nothing.
TEST_F(PeerPingerTest, ForgetsAPeerThatLeavesWhetherPunchedOrBeingPunched) {
  punched(1);
  punching(2);
  for (uint64_t peerId : {1, 2}) leave(peerId, wanOf(peerId));
  EXPECT_TRUE(table.punchedPeers().empty() && table.punchingPeers().empty());
  EXPECT_FALSE(hasRecord(1) || hasRecord(2));
  EXPECT_TRUE(channel->IsPunchedPeerEmpty());
  EXPECT_EQ(counter(GlobalStat::kPeerLeaves), 2U);
}

TEST_F(PeerPingerTest, IgnoresMessagesFromAHostThatIsNotThePeers) {
  const SockAddr forger("192.0.2.66:7000");
  const PeerNodePtr nodes[] = {punched(1), punchedClient(2), punching(3)};
  const uint32_t punchedAt = nowMs();
  after(5000);
  for (const PeerNodePtr& node : nodes) {
    const uint64_t peerId = node->peerId;
    pinger.onFcePeerPingReq(pingFrom<PeerPingReq>(peerId, 100, 99), forger, nowMs());
    pinger.onP2pPeerPingReq(pingFrom<PeerPingReq2>(peerId, 100, 99), forger, nowMs());
    pinger.onFcePeerPingRsp(answerFrom<PeerPingRsp>(peerId, 900), forger, nowMs());
    pinger.onP2pPeerPingRsp(answerFrom<PeerPingRsp2>(peerId, 900), forger, nowMs());
    leave(peerId, forger);

    EXPECT_TRUE(hasRecord(peerId));
    EXPECT_NE(node->upSubStreamNum, 99U);
    EXPECT_EQ(node->rttStat.size() + node->lastReportedSent + node->recvSinceReport, 0U);
  }
  EXPECT_EQ(nodes[0]->lastRecvTime, punchedAt);
  EXPECT_THAT(sent, IsEmpty());

  // Private addresses repeat in every home: the LAN address is the node's only behind our own NAT.
  leave(1, nodes[0]->lanAddr);
  EXPECT_TRUE(hasRecord(1));
  self.setNatIp(wanOf(1).ipv4());
  leave(1, nodes[0]->lanAddr);
  EXPECT_FALSE(hasRecord(1));
}

TEST_F(PeerPingerTest, TellsAnAnsweringNodeWhenItsNetworkIsSwitchedOff) {
  const PeerNodePtr node = punched(1);
  push(ConfigKey::kServerPeerSwitch, 0);
  pinger.onFcePeerPingRsp(answerFrom<PeerPingRsp>(1, 10), wanOf(1), nowMs());
  const auto notice = takeOne<PeerLeaveNetwork>();
  EXPECT_TRUE(notice.reason == 2 && notice.to == wanOf(1) && !notice.scrambled);
  EXPECT_EQ(node->rttStat.size(), 0U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
