#include "peer/nodes/peer_intake.h"

#include <functional>

#include "peer/node_rig.h"

namespace kelt_pcdn::main_access {
namespace {

class PeerIntakeTest : public NodeRig {
 protected:
  std::vector<PeerNodePtr> list(std::vector<PeerNodeInfo> peers, const std::string& resId = "res") {
    auto answer = answerOf(0, 1000, resId);
    answer.peers = std::move(peers);
    return intake.takePeers(answer, nowMs());
  }

  static PeerNodeInfo open(uint64_t peerId, const std::string& resId = "res") {
    PeerNodeInfo node = listed(peerId, resId);
    node.capabilityFlags = PeerNodeInfo::kCapabilityHttp;
    return node;
  }
};

TEST_F(PeerIntakeTest, TakesReachablePeersDirectlyAndPunchesTheRest) {
  enum class Fate { kDirect, kPunched, kIgnored };
  const auto onlyIpv6 = [](PeerNodeInfo& node) {
    node.wanAddr = node.stunAddr = {};
    node.ipv6Addr = SockAddr("[2001:db8::1]:7000");
  };
  const struct {
    const char* name;
    std::function<void(PeerNodeInfo&)> change;
    bool ipv6;
    bool punchFullCone;
    Fate fate;
  } kCases[] = {
      {"behind a NAT", [](auto&) {}, true, false, Fate::kPunched},
      {"no server", [](auto& n) { n.stunAddr.setPort(0); }, true, true, Fate::kIgnored},
      {"no public address", [](auto& n) { n.wanAddr = {}; }, true, true, Fate::kIgnored},
      {"the any-address", [](auto& n) { n.wanAddr = SockAddr("0.0.0.0:7000"); }, true, true, Fate::kIgnored},
      {"a group server", [](auto& n) { n.stunAddr = SockAddr("224.0.0.1:3478"); }, true, true, Fate::kIgnored},
      {"barred", [&](auto& n) { table.failPunching(n.peerId, nowMs()); }, true, true, Fate::kIgnored},
      {"IPv6", onlyIpv6, true, true, Fate::kDirect},
      {"IPv6 that we lack", onlyIpv6, false, true, Fate::kPunched},
      {"HTTP flag", [](auto& n) { n.capabilityFlags = 3; }, false, true, Fate::kDirect},
      {"HTTP endpoint", [](auto& n) { n.extInfo["http"] = "1.2.3.4:80"; }, false, true, Fate::kDirect},
      {"bad HTTP endpoint", [](auto& n) { n.extInfo["http"] = "1.2.3.4"; }, false, true, Fate::kPunched},
      {"full cone", [](auto& n) { n.natType = 9; }, false, true, Fate::kPunched},
      {"full cone, trusted", [](auto& n) { n.natType = 9; }, false, false, Fate::kDirect},
      {"no NAT, trusted", [](auto& n) { n.natType = 8; }, false, false, Fate::kDirect},
  };
  uint64_t peerId = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    self.setIpv6Enable(c.ipv6);
    push(ConfigKey::kPunchFullCone, c.punchFullCone ? 1 : 0);
    PeerNodeInfo node = listed(++peerId);
    c.change(node);
    const size_t direct = c.fate == Fate::kDirect ? 1 : 0;
    EXPECT_EQ(list({node}).size(), direct);
    EXPECT_EQ(channel->GetPeers().count(peerId), direct);
    EXPECT_EQ(take<vex_vp2p::PeerPingReq>().size(), direct);
    EXPECT_EQ(table.punchingPeers().contains(peerId), c.fate == Fate::kPunched);
  }
  EXPECT_THAT(list({open(99)}).at(0)->httpEndpoints, ElementsAre(SockAddr("198.51.100.99:55000")));
}

TEST_F(PeerIntakeTest, StopsAtTheLimitOfActivePeers) {
  push(ConfigKey::kMaxActivePunched, 2);
  list({open(1), listed(2), open(3), listed(4), open(5)});
  EXPECT_THAT(channel->GetPeers(), ElementsAre(1, 3));
  EXPECT_EQ(table.punchingPeers().size(), 1U);
}

TEST_F(PeerIntakeTest, AKnownPeerGainsTheNewResource) {
  const auto second = openChannel("second");
  const PeerNodePtr known = punched(1);
  const PeerNodePtr awaited = punching(2);
  EXPECT_THAT(list({listed(1, "second"), listed(2, "second")}, "second"), ElementsAre(known));

  table.AddPunchedPeer(awaited, /*isActive=*/true, nowMs());
  EXPECT_THAT(channel->GetPeers(), ElementsAre(1, 2));
  EXPECT_THAT(second->GetPeers(), ElementsAre(1, 2));
}

// A permit that we did not ask for makes a record for whatever id it names. Where the tracker knows that id at
// another host, the tracker wins, and the claimant serves no resource.
TEST_F(PeerIntakeTest, ThePeerThatTheTrackerListsIsTheOneAtTheListedAddress) {
  vex_vp2p::PtlPunchNodeRsp permit;
  permit.toPeerId = self.getMyId();
  permit.isPermit = 1;
  for (const auto& [peerId, source] : {std::pair{1, SockAddr("192.0.2.66:4000")}, std::pair{2, wanOf(2)}}) {
    permit.fromPeerId = peerId;
    puncher.onPeerPunchRsp(permit, source, nowMs());
  }
  sent.clear();

  EXPECT_EQ(list({listed(1), listed(2)}).size(), 1U);
  EXPECT_THAT(channel->GetPeers(), ElementsAre(2));
  EXPECT_THAT(table.punchingPeers(), ElementsAre(std::pair(1, PeerNodeType::kPcdn)));
  ASSERT_TRUE(table.punchingNode(1));
  EXPECT_EQ(table.punchingNode(1)->wanAddr, wanOf(1));
}

TEST_F(PeerIntakeTest, APeerTakenDirectlyIsNoLongerPunchedAndServesAllItsResources) {
  const auto second = openChannel("second");
  punching(1);
  list({open(1, "second")}, "second");
  for (int pass = 0; pass < 6; ++pass) puncher.CheckPeerPunch(after(2001));

  EXPECT_THAT(take<vex_vp2p::PtlPunchNodeReq>(), IsEmpty());
  EXPECT_THAT(table.punchFailedPeers(), IsEmpty());
  EXPECT_EQ(channel->SelectPeer({}), 1U);
  EXPECT_EQ(second->SelectPeer({}), 1U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
