#include "peer/nodes/hole_puncher.h"

#include "peer/node_rig.h"
#include "peer/nodes/p2p_node_info.h"
#include "protocol/messages/nat_messages.h"
#include "support/log_capture.h"

namespace kelt_pcdn::main_access {
namespace {

using vex_vp2p::PeerPingReq;
using vex_vp2p::PtlCmdICallSomeOneReq;
using vex_vp2p::PtlPunchNodeReq;
using vex_vp2p::PtlPunchNodeRsp;

class HolePuncherTest : public NodeRig {
 protected:
  template <typename Message>
  Message from(uint64_t peerId, PeerNodeType type) const {
    Message message;
    message.fromPeerId = peerId;
    message.toPeerId = self.getMyId();
    message.senderNodeType = static_cast<uint8_t>(type);
    return message;
  }

  void request(uint64_t peerId, const SockAddr& source, PeerNodeType type = PeerNodeType::kPcdn) {
    auto message = from<PtlPunchNodeReq>(peerId, type);
    message.localIp = lan.ipv4();
    message.localPort = lan.getPort();
    puncher.onPeerPunchReq(message, source, nowMs());
  }

  void reply(uint64_t peerId, const SockAddr& source, bool permit, PeerNodeType type = PeerNodeType::kPcdn) {
    auto message = from<PtlPunchNodeRsp>(peerId, type);
    message.isPermit = permit ? 1 : 0;
    puncher.onPeerPunchRsp(message, source, nowMs());
  }

  bool permitted(uint64_t peerId) {
    request(peerId, wanOf(peerId), PeerNodeType::kP2p);
    return takeOne<PtlPunchNodeRsp>().isPermit == 1;
  }

  // Another port of the peer's own host, as a NAT that re-maps gives it.
  static SockAddr remapped(uint64_t peerId) { return {wanOf(peerId).ipv4(), 4444}; }

  // Answers the check of an address, from where it went.
  void answerCheck(const Sent<PeerPingReq>& check) {
    vex_vp2p::PeerPingRsp answer;
    answer.fromPeerId = table.punchedNode(1) ? 1 : 0;
    for (const auto& [peerId, state] : table.punchedPeers()) {
      if (const PeerNodePtr node = table.punchedNode(peerId); node->addressCheck) answer.fromPeerId = peerId;
    }
    answer.echoedStamp = check.sendStamp;
    pinger.onFcePeerPingRsp(answer, check.to, nowMs());
  }

  const SockAddr lan{"10.0.0.9:7001"};
  const SockAddr elsewhere{"192.0.2.7:4444"};
};

TEST_F(HolePuncherTest, TriesThreeTimesAndThenBarsThePeerForAMinute) {
  const PeerNodePtr node = punching(1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    puncher.CheckPeerPunch(after(1));
    const auto call = takeOne<PtlCmdICallSomeOneReq>();
    EXPECT_EQ(call.to, node->stunAddr);
    EXPECT_EQ(SockAddr(call.peerNatIp, call.peerNatPort), wanOf(1));
    const auto punch = takeOne<PtlPunchNodeReq>();
    EXPECT_EQ(punch.to, wanOf(1));
    EXPECT_EQ(punch.toPeerId, 1U);
    EXPECT_EQ(punch.senderNodeType, 1);
    puncher.CheckPeerPunch(after(2000));
    EXPECT_THAT(sent, IsEmpty());
  }
  puncher.CheckPeerPunch(after(1));
  EXPECT_TRUE(hasRecord(1));
  puncher.CheckPeerPunch(after(1));
  EXPECT_FALSE(hasRecord(1));
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(counter(GlobalStat::kEdgePunches), 1U);
  EXPECT_EQ(counter(GlobalStat::kEdgePunchesFailed), 1U);

  table.CheckClearPunchFailedPeerNode(after(60000));
  EXPECT_TRUE(table.punchFailedPeers().contains(1));
  table.CheckClearPunchFailedPeerNode(after(1));
  EXPECT_THAT(table.punchFailedPeers(), IsEmpty());
}

TEST_F(HolePuncherTest, SpreadsABurstOverPasses) {
  for (uint64_t peerId = 1; peerId <= 20; ++peerId) punching(peerId);
  puncher.CheckPeerPunch(nowMs());
  EXPECT_EQ(take<PtlPunchNodeReq>().back().toPeerId, 15U);
  puncher.CheckPeerPunch(after(100));
  EXPECT_EQ(take<PtlPunchNodeReq>().size(), 5U);
}

TEST_F(HolePuncherTest, APermitOrThePeersOwnPunchOpensThePathWhereItCameFrom) {
  punching(1);
  punching(2);
  puncher.CheckPeerPunch(nowMs());
  sent.clear();

  // The node's NAT maps it elsewhere. It moves there once it has answered there, since nothing answers where the
  // tracker lists it.
  reply(1, remapped(1), true);
  auto pings = take<PeerPingReq>();
  ASSERT_EQ(pings.size(), 2U);
  EXPECT_EQ(pings[0].to, wanOf(1));
  EXPECT_EQ(pings[0].totalSentPkt, 1U);  // punches are not counted
  EXPECT_EQ(pings[1].to, remapped(1));
  EXPECT_EQ(table.punchedNode(1)->address(false), wanOf(1));
  answerCheck(pings[1]);
  EXPECT_EQ(table.punchedNode(1)->address(false), remapped(1));
  reply(1, wanOf(1), true);
  EXPECT_THAT(sent, IsEmpty());

  self.setNatIp(wanOf(2).ipv4());  // behind our own NAT
  request(2, SockAddr(lan.ipv4(), 9));
  const auto permit = takeOne<PtlPunchNodeRsp>();
  EXPECT_TRUE(permit.isPermit == 1 && permit.toPeerId == 2 && permit.scrambled);
  pings = take<PeerPingReq>();
  ASSERT_EQ(pings.size(), 2U);
  EXPECT_EQ(pings[1].to, SockAddr(lan.ipv4(), 9));
  answerCheck(pings[1]);
  EXPECT_EQ(table.punchedNode(2)->address(false), SockAddr(lan.ipv4(), 9));

  EXPECT_THAT(channel->GetPeers(), ElementsAre(1, 2));
  EXPECT_THAT(table.punchingPeers(), IsEmpty());
  EXPECT_EQ(counter(GlobalStat::kEdgePunchesSucceeded), 2U);
}

TEST_F(HolePuncherTest, CountsEachSuccessByKindAndTimesThePermittedOnes) {
  for (uint64_t peerId : {1, 2, 3}) punching(peerId);
  auto client = std::make_shared<P2PNodeInfo>();
  static_cast<PeerNodeInfo&>(*client) = listed(4);
  client->nodeType = PeerNodeType::kP2p;
  table.startPunching(client);
  puncher.CheckPeerPunch(nowMs());

  after(250);
  reply(1, wanOf(1), true);
  request(2, wanOf(2), PeerNodeType::kP2p);  // a request is counted by the kind that its sender claims
  request(3, wanOf(3), PeerNodeType{200});
  after(100);
  reply(4, wanOf(4), true, PeerNodeType::kP2p);

  EXPECT_EQ(table.punchedPeers().size(), 4U);
  EXPECT_EQ(counter(GlobalStat::kEdgePunchesSucceeded), 1U);
  EXPECT_EQ(counter(GlobalStat::kClientPunchesSucceeded), 2U);
  EXPECT_EQ(counter(GlobalStat::kClientPunchMs), 350U);  // the edge-node duration is a sample that is not kept
}

// Nothing refers to the record of a peer that refused us, so it goes too.
TEST_F(HolePuncherTest, ARefusalEndsThePunchWithoutABar) {
  for (uint64_t peerId : {1, 2, 3}) {
    punching(peerId);
    reply(peerId, wanOf(peerId), false);
    EXPECT_FALSE(hasRecord(peerId));
  }
  EXPECT_TRUE(table.punchingPeers().empty() && table.punchedPeers().empty() && table.punchFailedPeers().empty());
  EXPECT_EQ(counter(GlobalStat::kEdgePunchesRefused), 3U);
}

// Another host behind the edge node's NAT can punch from its own port of the node's IP, and answer there too. The
// node moves only to a port that answers, and never while it still answers where it is.
TEST_F(HolePuncherTest, AnEdgeNodeMovesWithinItsHostOnlyToAPortThatAnswersWhileItsOwnIsSilent) {
  const struct {
    const char* name;
    bool answersThere;
    bool answersWhereItIs;
    bool answersLaterWhereItIs;  // the first ping there was lost
    bool moves;
  } cases[] = {
      {"a neighbour, while the node answers", true, true, false, false},
      {"a neighbour, while the node answers the second ping", true, false, true, false},
      {"a port where nothing listens", false, false, false, false},
      {"the node, re-mapped", true, false, false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const PeerNodePtr node = punched(1);
    node->heardAtAddress = nowMs();  // it has answered where it is
    after(1);
    request(1, remapped(1));
    EXPECT_EQ(takeOne<PtlPunchNodeRsp>().to, remapped(1));
    const auto pings = take<PeerPingReq>();
    ASSERT_EQ(pings.size(), 2U);
    EXPECT_TRUE(pings[0].to == remapped(1) && pings[1].to == wanOf(1));
    const uint32_t wait = node->addressCheck->waitMs;
    after(100);
    if (test.answersThere) answerCheck(pings[0]);
    if (test.answersWhereItIs) answerCheck(pings[1]);
    EXPECT_EQ(node->address(false), wanOf(1)) << "before the check has ended";
    pinger.FollowAddressChecks(after(wait / 2 - 100));
    if (!test.answersWhereItIs) {
      const auto again = takeOne<PeerPingReq>();
      EXPECT_EQ(again.to, wanOf(1));
      if (test.answersLaterWhereItIs) answerCheck(again);
    }
    pinger.FollowAddressChecks(after(wait / 2));
    EXPECT_EQ(node->address(false), test.moves ? remapped(1) : wanOf(1));
    table.forget(1);
    sent.clear();
    after(1000);
  }
}

// Peer ids are no secret. A message that names a peer that we know, from a host that is not one of that peer's,
// changes nothing and gets no answer, whatever the peer's state and the limits.
TEST_F(HolePuncherTest, OnlyAHostOfThePeerChangesWhatWeHoldOfIt) {
  push(ConfigKey::kMaxActivePunched, 2);
  for (uint64_t peerId : {1, 2}) punched(peerId);
  for (uint64_t peerId : {3, 4}) punching(peerId);
  puncher.CheckPeerPunch(nowMs());
  sent.clear();
  after(5000);
  for (uint64_t peerId = 1; peerId <= 4; ++peerId) {
    const PeerState before = stateOf(peerId);
    for (const PeerNodeType kind : {PeerNodeType::kPcdn, PeerNodeType::kP2p}) {
      request(peerId, elsewhere, kind);
      reply(peerId, elsewhere, /*permit=*/true, kind);
      reply(peerId, elsewhere, /*permit=*/false, kind);
    }
    EXPECT_EQ(stateOf(peerId), before) << peerId;
  }
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(counter(GlobalStat::kPeerMessagesDropped), 24U);

  request(4, remapped(4));  // the peer itself, at the limit
  EXPECT_EQ(takeOne<PtlPunchNodeRsp>().isPermit, 0);
  EXPECT_FALSE(hasRecord(4));
  reply(3, wanOf(3), false);
  EXPECT_FALSE(hasRecord(3));
  EXPECT_EQ(counter(GlobalStat::kEdgePunchesRefused), 1U);
}

// A punch says where it came from, and claims the rest: a claimed local address is no host of the peer's.
TEST_F(HolePuncherTest, ThePeersLocalAddressIsTheTrackersUnlessThePunchCameFromIt) {
  punching(1);
  auto punch = from<PtlPunchNodeReq>(1, PeerNodeType::kPcdn);
  punch.localIp = elsewhere.ipv4();
  punch.localPort = elsewhere.getPort();
  puncher.onPeerPunchReq(punch, wanOf(1), nowMs());
  EXPECT_EQ(takeOne<PtlPunchNodeRsp>().isPermit, 1);
  EXPECT_EQ(table.punchedNode(1)->lanAddr, lan);
  sent.clear();

  request(1, elsewhere);
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(table.punchedNode(1)->address(false), wanOf(1));

  self.setNatIp(wanOf(2).ipv4());
  const PeerNodePtr client = std::make_shared<P2PNodeInfo>();
  static_cast<PeerNodeInfo&>(*client) = listed(2);
  client->nodeType = PeerNodeType::kP2p;
  table.startPunching(client);
  auto fromLan = from<PtlPunchNodeReq>(2, PeerNodeType::kP2p);
  fromLan.localIp = lan.ipv4();  // and no port
  puncher.onPeerPunchReq(fromLan, SockAddr(lan.ipv4(), 9), nowMs());
  EXPECT_EQ(client->address(false), SockAddr(lan.ipv4(), 9));
}

// Anyone can send a permit for a made-up id. Such a peer holds its slot only once it has answered our ping; until
// then it gives way to a peer that punches us, and is not pinged again.
TEST_F(HolePuncherTest, APermitThatWeDidNotAskForGivesWayToAPeerThatPunchesUs) {
  push(ConfigKey::kMaxPassivePunched, 3);
  reply(10, wanOf(10), true);
  reply(11, wanOf(11), true, PeerNodeType::kP2p);
  reply(12, wanOf(12), true);
  const auto pings = take<PeerPingReq>();
  ASSERT_EQ(pings.size(), 2U);
  vex_vp2p::PeerPingRsp answer;
  answer.fromPeerId = 12;
  answer.echoedStamp = pings[1].sendStamp;
  pinger.onFcePeerPingRsp(answer, wanOf(12), after(20));
  pinger.PingPunchedPeers(after(3000));
  EXPECT_EQ(takeOne<PeerPingReq>().to, wanOf(12));

  request(30, wanOf(30), PeerNodeType::kPcdn);  // an edge node that introduces itself takes no one's place
  EXPECT_EQ(takeOne<PtlPunchNodeRsp>().isPermit, 0);
  EXPECT_TRUE(table.isPunched(10));
  EXPECT_TRUE(permitted(20));
  EXPECT_TRUE(permitted(21));
  EXPECT_FALSE(permitted(22));
  EXPECT_FALSE(table.isPunched(10) || table.isPunched(11) || hasRecord(10) || hasRecord(11));
  EXPECT_TRUE(table.isPunched(12));
}

TEST_F(HolePuncherTest, StrangersAndAwaitedPeersHaveLimitsOfTheirOwn) {
  push(ConfigKey::kMaxActivePunched, 1);
  push(ConfigKey::kMaxPassivePunched, 2);
  const auto permitted = [&](uint64_t peerId, PeerNodeType type) {
    request(peerId, wanOf(peerId), type);
    const auto answer = takeOne<PtlPunchNodeRsp>();
    EXPECT_EQ(answer.scrambled, type == PeerNodeType::kPcdn);
    EXPECT_EQ(hasRecord(peerId), answer.isPermit == 1);
    return answer.isPermit == 1;
  };

  request(9, wanOf(9), PeerNodeType::kPcdn);
  request(9, wanOf(9), PeerNodeType{200});
  EXPECT_THAT(sent, IsEmpty());

  EXPECT_TRUE(permitted(1, PeerNodeType::kP2p));
  EXPECT_TRUE(permitted(2, PeerNodeType::kP2p));
  EXPECT_FALSE(permitted(3, PeerNodeType::kP2p));
  reply(3, wanOf(3), true);  // a permit that we did not ask for
  EXPECT_FALSE(hasRecord(3));

  for (uint64_t peerId : {4, 5, 6}) punching(peerId);
  EXPECT_TRUE(permitted(4, PeerNodeType::kPcdn));
  EXPECT_FALSE(permitted(5, PeerNodeType::kPcdn));
  reply(6, wanOf(6), true);
  EXPECT_FALSE(hasRecord(6));
  EXPECT_THAT(table.punchingPeers(), IsEmpty());

  table.dropPunched(1);
  EXPECT_TRUE(table.IsPunchingFull());
  EXPECT_FALSE(table.IsPunchedFull());
}

// A pushed 0 is how a tracker keeps a device on a metered link from serving others. A bar of weeks would turn the
// clock's comparison round, so the longest still ends.
TEST_F(HolePuncherTest, PushedExtremesLetNoPeerInAndKeepABar) {
  push(ConfigKey::kMaxActivePunched, 0);
  push(ConfigKey::kMaxPassivePunched, 0);
  request(1, wanOf(1), PeerNodeType::kP2p);
  EXPECT_EQ(takeOne<PtlPunchNodeRsp>().isPermit, 0);
  EXPECT_FALSE(hasRecord(1));

  push(ConfigKey::kPunchFailedKeepSec, 0xFFFFFFFF);
  table.failPunching(2, nowMs());
  table.CheckClearPunchFailedPeerNode(after(1000));
  EXPECT_TRUE(table.punchFailedPeers().contains(2));
  table.CheckClearPunchFailedPeerNode(after(3600 * 1000));
  EXPECT_FALSE(table.punchFailedPeers().contains(2));
}

TEST_F(HolePuncherTest, PunchesACallerWithoutStoringIt) {
  punched(1);
  puncher.onSomeoneCallYou(listed(1), nowMs());
  puncher.onSomeoneCallYou(listed(2), nowMs());
  EXPECT_EQ(takeOne<PtlPunchNodeReq>().to, wanOf(2));
  EXPECT_FALSE(hasRecord(2));
}

// A caller's punch gets through once ours has opened our NAT. A peer that has not answered our ping would give way to
// it, so it must not keep us from punching back; one that has answered holds its slot.
TEST_F(HolePuncherTest, PunchesBackACallerForWhomAnUnconfirmedPeerWouldGiveWay) {
  push(ConfigKey::kMaxPassivePunched, 1);
  reply(10, wanOf(10), true, PeerNodeType::kP2p);  // made up, and never pinged
  puncher.onSomeoneCallYou(listed(2), nowMs());
  EXPECT_EQ(takeOne<PtlPunchNodeReq>().to, wanOf(2));
  EXPECT_TRUE(table.isPunched(10));
  EXPECT_TRUE(permitted(2));
  EXPECT_FALSE(table.isPunched(10));

  puncher.onSomeoneCallYou(listed(3), nowMs());
  EXPECT_THAT(sent, IsEmpty());
}

// The peers that we failed to punch are barred for a while, and we hold none of their addresses: nothing that names
// one can lift its bar or make a record for it.
TEST_F(HolePuncherTest, NothingThatNamesABarredPeerChangesItsBar) {
  punching(1);
  table.failPunching(1, nowMs());
  vex_vp2p::PeerLeaveNetwork notice;
  notice.fromPeerId = 1;
  pinger.onPeerLeaveNetwork(notice, wanOf(1), nowMs());
  reply(1, wanOf(1), true);
  request(1, wanOf(1), PeerNodeType::kP2p);
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_THAT(table.punchFailedPeers(), ElementsAre(std::pair(1, nowMs())));
  EXPECT_FALSE(table.isPunched(1) || hasRecord(1));
  EXPECT_EQ(counter(GlobalStat::kPeerMessagesDropped), 3U);
}

// Anyone may send what is dropped, as fast as it likes. Each drop is counted; a line tells of them once a second, for
// each reason.
TEST_F(HolePuncherTest, LogsTheDropsOfAFloodOnceASecond) {
  const test::LogCapture log;
  punched(1);
  const auto flood = [&](int copies) {
    for (int copy = 0; copy < copies; ++copy) {
      request(1, elsewhere);
      auto misdirected = from<PtlPunchNodeReq>(2, PeerNodeType::kP2p);
      misdirected.toPeerId = self.getMyId() + 1;
      puncher.onPeerPunchReq(misdirected, elsewhere, nowMs());
      request(3 + copy, elsewhere);  // an edge node that introduces itself
      vex_vp2p::PeerPingReq ping;
      ping.fromPeerId = 3 + copy;
      pinger.onFcePeerPingReq(ping, elsewhere, nowMs());
    }
  };
  flood(50);
  after(1000);
  flood(1);

  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(counter(GlobalStat::kPeerMessagesDropped), 153U);
  const std::string lines = log.finish();
  EXPECT_EQ(test::occurrences(lines, "is not an address of peer 1"), 2U);
  EXPECT_EQ(test::occurrences(lines, "it is meant for"), 2U);
  EXPECT_EQ(test::occurrences(lines, "NOT FOUND node info"), 2U);
  EXPECT_EQ(test::occurrences(lines, "msg node not punched"), 2U);
  EXPECT_EQ(test::occurrences(lines, "49 more"), 4U);
  EXPECT_EQ(test::occurrences(lines, "recv onPunchNodeReq"), 0U) << "an arrival is logged once it passed its checks";
}

TEST_F(HolePuncherTest, DropsPunchesMeantForAnotherId) {
  const PeerNodePtr node = punched(1);
  punching(2);
  for (uint64_t peerId : {1, 2, 3}) {
    auto punch = from<PtlPunchNodeReq>(peerId, PeerNodeType::kP2p);
    auto permit = from<PtlPunchNodeRsp>(peerId, PeerNodeType::kP2p);
    permit.isPermit = 1;
    punch.toPeerId = permit.toPeerId = self.getMyId() + 1;
    puncher.onPeerPunchReq(punch, elsewhere, nowMs());
    puncher.onPeerPunchRsp(permit, elsewhere, nowMs());
  }
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(node->wanAddr, wanOf(1));
  EXPECT_EQ(table.punchedPeers().size(), 1U);
  EXPECT_EQ(counter(GlobalStat::kPeerMessagesDropped), 6U);
}

TEST_F(HolePuncherTest, AnIpv6SourceIsAnsweredWholeAndKeptOutOfIpv4Fields) {
  self.setIpv6Enable(true);
  const SockAddr source("[2001:db8::a00:9]:5000");  // ends in the octets of `lan`
  for (const PeerNodePtr& node : {punched(1), punching(2), punching(3)}) node->ipv6Addr = source;
  for (uint64_t peerId : {1, 2, 4}) {
    request(peerId, source, peerId == 4 ? PeerNodeType::kP2p : PeerNodeType::kPcdn);
    EXPECT_EQ(takeOne<PtlPunchNodeRsp>().to, source);
  }
  for (uint64_t peerId : {3, 5}) reply(peerId, source, true);

  for (uint64_t peerId = 1; peerId <= 5; ++peerId) {
    const PeerNodePtr node = table.punchedNode(peerId);
    ASSERT_TRUE(node) << peerId;
    EXPECT_EQ(node->address(true), source) << peerId;
    EXPECT_EQ(node->address(false), peerId <= 3 ? wanOf(peerId) : SockAddr()) << peerId;
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
