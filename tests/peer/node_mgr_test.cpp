#include "peer/nodes/node_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>

#include "base/time_stamp.h"
#include "engine/api/trans_mod.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "peer/channels/res_channel_mgr.h"
#include "protocol/wire_bytes.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "testnet/test_network.h"

namespace kelt_pcdn::main_access {
namespace {

using common::SockAddr;
using testnet::EdgeKnobs;
using testnet::EdgeNode;
using PeerIds = ResChannel::PeerIds;

// A node of our own making on real sockets, which answers the pings that reach any of its addresses: from the address
// where each arrived, or from one of its own choosing.
class ScriptedNode {
 public:
  ScriptedNode(uint64_t peerId, std::vector<SockAddr> addresses, std::optional<size_t> answerFrom = {})
      : peer_id_(peerId),
        answer_from_(answerFrom),
        udp(std::move(addresses), [this](const auto& path, const auto& frame) { onFrame(path, frame); }) {}

 private:
  void onFrame(const testnet::Path& path, const vex_vp2p::EasyPackage& frame) {
    if (const auto ping = testnet::decodeAs<vex_vp2p::PeerPingReq>(frame)) {
      vex_vp2p::PeerPingRsp answer;
      answer.fromPeerId = peer_id_;
      answer.echoedStamp = ping->sendStamp;
      udp.send({answer_from_ ? udp.address(*answer_from_) : path.local, path.remote}, answer);
    } else if (const auto clientPing = testnet::decodeAs<vex_vp2p::PeerPingReq2>(frame)) {
      vex_vp2p::PeerPingRsp2 answer;
      answer.fromPeerId = peer_id_;
      answer.echoedStamp = clientPing->sendStamp;
      udp.send({path.local, path.remote}, answer);
    }
  }

  const uint64_t peer_id_;
  const std::optional<size_t> answer_from_;

 public:
  testnet::UdpServer udp;
};

// The whole engine on the test network, with the test in the place of a task that wants peers for one file.
class NodeMgrTest : public testing::Test {
 protected:
  static constexpr char kFile[] = "movie.mp4";
  static constexpr uint64_t kFileSize = 5 << 20;

  void SetUp() override {
    network.addResource(kFile, kFileSize);
    ASSERT_TRUE(TransMod::createAndInit(network.prepareEngine(dir.path())));
    ASSERT_TRUE(network.waitForEngine());
    onMain([&] {
      core().getResChannelMgr()->GenResChannel(info);
      channel().AddUserCnt();
    });
  }
  void TearDown() override { TransMod::unitAndDestroy(); }

  static TransMgr& core() { return *TransMgr::instance(); }
  static void onMain(const std::function<void()>& work) { EXPECT_TRUE(core().getMainThread()->syncCall(work)); }
  [[nodiscard]] static bool becomesTrue(const std::function<bool()>& onMainThread) {
    return test::waitUntil([&] {
      bool holds = false;
      onMain([&] { holds = onMainThread(); });
      return holds;
    });
  }

  // These two on "pcdn_main".
  ResChannel& channel() const { return *core().getResChannelMgr()->GetResChannel(info.resId); }
  static PeerNodePtr recordOf(const EdgeNode& edge) {
    return core().getResChannelMgr()->GetPeerNode(edge.peerId(), PeerNodeType::kPcdn);
  }

  [[nodiscard]] bool channelBecomes(const PeerIds& peers) const {
    return becomesTrue([&] { return channel().GetPeers() == peers; });
  }
  [[nodiscard]] bool fetchBoth() {
    return becomesTrue([&] {
      if (channel().GetPeers() == PeerIds{first.peerId(), second.peerId()}) return true;
      core().getNodeMgr()->OnEvent(FetchPeerNodeEvent{{}, info});
      return false;
    });
  }
  [[nodiscard]] static bool hearsLeave(const EdgeNode& edge, uint64_t from, PeerLeaveReason reason) {
    if (!test::waitUntil([&] { return !edge.counters().leaves.empty(); })) return false;
    const auto leaves = edge.counters().leaves;
    return leaves.size() == 1 && leaves[0].peerId == from && leaves[0].reason == static_cast<uint8_t>(reason);
  }

  static uint64_t myId() { return core().getSdkInfo().getMyId(); }
  SockAddr engineAddress() { return network.stun().addressOf(myId()); }

  // Messages are handled in order: once a stranger's punch is answered, all that came before it has been handled.
  void waitForAllSent() {
    vex_vp2p::PtlPunchNodeReq punch;
    punch.fromPeerId = ++marker_id_;
    punch.toPeerId = myId();
    punch.senderNodeType = 1;
    marker_.sendTo(engineAddress(), punch);
    ASSERT_TRUE(test::waitUntil([&] {
      const auto reply = marker_.last<vex_vp2p::PtlPunchNodeRsp>();
      return reply && reply->toPeerId == marker_id_;
    }));
  }

  // Punches and permits from the forger that name `peerId`.
  void forgePunches(uint64_t peerId) {
    vex_vp2p::PtlPunchNodeReq punch;
    punch.fromPeerId = peerId;
    punch.toPeerId = myId();
    forger.sendTo(engineAddress(), punch);
    vex_vp2p::PtlPunchNodeRsp answer;
    answer.fromPeerId = peerId;
    answer.toPeerId = myId();
    for (const uint8_t permit : {1, 0}) {
      answer.isPermit = permit;
      forger.sendTo(engineAddress(), answer);
    }
    waitForAllSent();
  }

  // A punch from `source` that names `peerId`, of the kind that `senderNodeType` gives.
  void punchFrom(const testnet::UdpServer& source, uint64_t peerId, uint8_t senderNodeType = 0) {
    vex_vp2p::PtlPunchNodeReq punch;
    punch.fromPeerId = peerId;
    punch.toPeerId = myId();
    punch.senderNodeType = senderNodeType;
    source.sendTo(engineAddress(), punch);
  }

  static size_t heardAnything(const testnet::UdpServer& server) {
    return server.count<vex_vp2p::PtlPunchNodeRsp>() + server.count<vex_vp2p::PtlPunchNodeReq>() +
           server.count<vex_vp2p::PeerPingReq>() + server.count<vex_vp2p::PeerLeaveNetwork>();
  }

  test::TempDir dir;
  testnet::TestNetwork network{{.edgeNodes = 2}};
  EdgeNode& first = network.edge(0);
  EdgeNode& second = network.edge(1);
  const ChannelInfo info{network.resId(kFile), kFile, network.appId(), std::string("http://origin/") + kFile};
  testnet::UdpServer forger{{SockAddr(testnet::ownIp(201), 0)}};

 private:
  testnet::UdpServer marker_{{SockAddr(testnet::ownIp(202), 0)}};
  uint64_t marker_id_ = 4200;
};

TEST_F(NodeMgrTest, TakesAnOpenPeerDirectlyAndPunchesOneBehindANat) {
  network.tracker().adjust([](auto& knobs) { knobs.files[kFile].peers[0].flags = PeerNodeInfo::kCapabilityHttp; });
  second.adjust([](EdgeKnobs& knobs) { knobs.onlyAfterPunch = true; });
  ASSERT_TRUE(fetchBoth());

  for (const EdgeNode* edge : {&first, &second}) {
    EXPECT_TRUE(becomesTrue([&] { return recordOf(*edge)->rttStat.size() > 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return edge->counters().pingAnswers > 0; }));
  }
  EXPECT_EQ(first.counters().punches + first.counters().calls, 0U);
  EXPECT_GT(second.counters().calls, 0U);
  onMain([&] {
    EXPECT_EQ(channel().GetFileSize(), kFileSize);
    EXPECT_EQ(channel().SelectPeer({{first.peerId(), 100}}), second.peerId());
  });
}

// Edge node ids are in every tracker answer. One who knows an id must neither draw the node's traffic to itself nor
// keep the node alive when it has died.
TEST_F(NodeMgrTest, DropsASilentPeerHoweverAForgerSpeaksForIt) {
  second.adjust([](EdgeKnobs& knobs) { knobs.pingIntervalMs = 10; });
  ASSERT_TRUE(fetchBoth());
  first.adjust([](EdgeKnobs& knobs) { knobs.silent = true; });

  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  for (int seconds = 0; seconds < 10; ++seconds) {
    if (seconds < 6) forgePunches(first.peerId());  // Once the node is gone, its id is anyone's.
    clock.advance(1000);
    ASSERT_TRUE(becomesTrue([&] { return recordOf(second) && recordOf(second)->lastRecvTime == nowMs(); }));
  }
  EXPECT_EQ(heardAnything(forger), 0U);
  EXPECT_TRUE(channelBecomes({second.peerId()}));
}

// No report carries the count of dropped peer messages: the periodic state line does.
TEST_F(NodeMgrTest, TheStateLineTellsHowManyPeerMessagesWereDropped) {
  ASSERT_TRUE(fetchBoth());
  forgePunches(first.peerId());
  EXPECT_TRUE(test::waitUntil(
      [&] { return test::readFile(dir / "zuk-pcdnvodsdk.txt.wlog").find("dropped msgs: 3 ") != std::string::npos; }));
}

TEST_F(NodeMgrTest, SaysGoodbyeAtUninit) {
  ASSERT_TRUE(fetchBoth());
  const uint64_t engineId = myId();
  TransMod::unitAndDestroy();
  EXPECT_TRUE(hearsLeave(first, engineId, PeerLeaveReason::kLeaveNet));
  EXPECT_TRUE(hearsLeave(second, engineId, PeerLeaveReason::kLeaveNet));
}

TEST_F(NodeMgrTest, LeavesWhenTheServerFallsSilentOrATaskGivesUpAndFindsItsPeersAgain) {
  ASSERT_TRUE(fetchBoth());
  onMain([&] {
    core().getNodeMgr()->OnEvent(DeletePeerNodeEvent{{}, first.peerId(), info.resId});
    core().getNodeMgr()->OnEvent(StunServerSilentEvent{});
    core().getNodeMgr()->OnEvent(StunServerSilentEvent{});
    EXPECT_TRUE(channel().IsPunchedPeerEmpty());
  });
  EXPECT_TRUE(hearsLeave(first, myId(), PeerLeaveReason::kResource404));
  EXPECT_TRUE(hearsLeave(second, myId(), PeerLeaveReason::kLeaveNet));
  EXPECT_TRUE(fetchBoth());
}

TEST_F(NodeMgrTest, OnlyThePeerItselfCanSayThatItLeaves) {
  ASSERT_TRUE(fetchBoth());
  testnet::UdpServer stranger({SockAddr(testnet::ownIp(200), 0)});

  for (const int command : {4401, 4402, 4403, 4404, 4412, 4456, 4457}) {
    stranger.sendBytes({stranger.address(), engineAddress()}, test::frameOf(command, "cut"));
  }
  vex_vp2p::PeerLeaveNetwork forged;
  forged.fromPeerId = first.peerId();
  stranger.sendTo(engineAddress(), forged);
  // Messages are handled in order, so the one answer shows that all of them were.
  vex_vp2p::PtlPunchNodeReq punch;
  punch.senderNodeType = 1;
  for (const uint64_t to : {myId() + 1, myId()}) {
    punch.fromPeerId = to == myId() ? 42 : 41;
    punch.toPeerId = to;
    stranger.sendTo(engineAddress(), punch);
  }
  ASSERT_TRUE(test::waitUntil([&] {
    const auto reply = stranger.last<vex_vp2p::PtlPunchNodeRsp>();
    return reply && reply->toPeerId == 42;
  }));
  EXPECT_EQ(stranger.count<vex_vp2p::PtlPunchNodeRsp>(), 1U);
  onMain([&] { EXPECT_EQ(channel().GetPunchedPeerNum(), 2U); });

  ASSERT_TRUE(test::waitUntil([&] { return second.counters().pings > 0; }));
  second.leave();
  EXPECT_TRUE(channelBecomes({first.peerId()}));
}

// One who knows the id of a peer that we punch must neither end the punch nor finish it in its own favour.
TEST_F(NodeMgrTest, AForgerCanNeitherEndNorTakeOverAPunch) {
  constexpr uint64_t kAwaited = 7777;
  testnet::UdpServer awaited({SockAddr(testnet::ownIp(203), 0)});
  awaited.setSilent(true);
  network.tracker().adjust([&](auto& knobs) {
    knobs.files[kFile].peers.push_back(
        testnet::Tracker::recordOf(kAwaited, awaited.address(), network.stun().address()));
  });
  ASSERT_TRUE(fetchBoth());
  ASSERT_TRUE(becomesTrue([&] { return !core().getNodeMgr()->IsPunchingEmpty(); }));

  const platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);  // No attempt runs out.
  forgePunches(kAwaited);
  onMain([&] { EXPECT_FALSE(core().getNodeMgr()->IsPunchingEmpty()); });
  EXPECT_EQ(heardAnything(forger), 0U);

  vex_vp2p::PtlPunchNodeRsp refusal;
  refusal.fromPeerId = kAwaited;
  refusal.toPeerId = myId();
  awaited.sendTo(engineAddress(), refusal);
  EXPECT_TRUE(becomesTrue([&] { return core().getNodeMgr()->IsPunchingEmpty(); }));
}

// The system delivers a datagram for the any-address to this very machine: from a socket bound to no address, to
// 127.0.0.1.
TEST_F(NodeMgrTest, SendsNothingToAListedAddressThatNamesNoHost) {
  std::mutex lock;
  std::set<uint64_t> punched;
  testnet::UdpServer probe({SockAddr("127.0.0.1:0")}, [&](const testnet::Path&, const vex_vp2p::EasyPackage& frame) {
    const std::scoped_lock held(lock);
    if (const auto punch = testnet::decodeAs<vex_vp2p::PtlPunchNodeReq>(frame)) punched.insert(punch->toPeerId);
  });
  const uint16_t port = probe.address().getPort();
  network.tracker().adjust([&](auto& knobs) {  // Punched in the order of their ids.
    knobs.files[kFile].peers = {testnet::Tracker::recordOf(1, SockAddr(0, port), network.stun().address()),
                                testnet::Tracker::recordOf(2, probe.address(), network.stun().address())};
  });

  ASSERT_TRUE(becomesTrue([&] {
    core().getNodeMgr()->OnEvent(FetchPeerNodeEvent{{}, info});
    const std::scoped_lock held(lock);
    return punched.contains(2);
  }));
  const std::scoped_lock held(lock);
  EXPECT_THAT(punched, testing::ElementsAre(2));
}

// Another host behind an edge node's NAT can punch from its own port of the node's IP, and answer there too; one who
// spoofs the IP can punch from a port where nothing listens. Neither is the node while the node answers where it is.
TEST_F(NodeMgrTest, NeitherANeighbourNorADeadPortOfAnEdgeNodesIpTakesItsPlace) {
  ASSERT_TRUE(fetchBoth());
  const SockAddr home = first.address();
  ScriptedNode neighbour(first.peerId(), {SockAddr(home.ipv4(), 0)});
  testnet::UdpServer deadPort({SockAddr(home.ipv4(), 0)});
  for (const testnet::UdpServer* source : {&neighbour.udp, &deadPort}) {
    punchFrom(*source, first.peerId());
    ASSERT_TRUE(becomesTrue([&] {
      const PeerNodePtr node = recordOf(first);
      return node && node->addressCheck && node->addressCheck->candidate == source->address();
    }));
    ASSERT_TRUE(becomesTrue([&] { return !recordOf(first)->addressCheck; }));
    onMain([&] { EXPECT_EQ(recordOf(first)->address(false), home); });
  }
  EXPECT_GT(neighbour.udp.count<vex_vp2p::PeerPingReq>(), 0U);
}

// Private addresses repeat in every home: a machine of our LAN that holds the LAN address that the tracker lists for
// an edge node behind another NAT is not that node.
TEST_F(NodeMgrTest, AListedLanAddressIsTheNodesOnlyBehindOurOwnNat) {
  testnet::UdpServer lanHost({SockAddr(testnet::ownIp(208), 0)});
  network.tracker().adjust([&](auto& knobs) {
    auto& record = knobs.files[kFile].peers[0];
    record.flags = PeerNodeInfo::kCapabilityHttp;  // taken without a punch, which would name its own LAN address
    record.localIp = lanHost.address().ipv4();
    record.localPort = lanHost.address().getPort();
  });
  ASSERT_TRUE(fetchBoth());
  vex_vp2p::PtlPunchNodeReq punch;
  punch.fromPeerId = first.peerId();
  punch.toPeerId = myId();
  punch.localIp = lanHost.address().ipv4();
  punch.localPort = lanHost.address().getPort();
  lanHost.sendTo(engineAddress(), punch);
  waitForAllSent();
  EXPECT_EQ(heardAnything(lanHost), 0U);
  onMain([&] { EXPECT_EQ(recordOf(first)->address(false), first.address()); });
}

// An open node, taken without a punch, whose datagrams leave from another port of its IP: it is found where it
// answers.
TEST_F(NodeMgrTest, ANodeTakenWithoutAPunchIsFoundWhereItAnswers) {
  constexpr uint64_t kOpen = 7001;
  ScriptedNode open(kOpen, {SockAddr(testnet::ownIp(204), 0), SockAddr(testnet::ownIp(204), 0)}, 1);
  network.tracker().adjust([&](auto& knobs) {
    auto record = testnet::Tracker::recordOf(kOpen, open.udp.address(0), network.stun().address());
    record.flags = PeerNodeInfo::kCapabilityHttp;
    knobs.files[kFile].peers.push_back(record);
  });
  EXPECT_TRUE(becomesTrue([&] {
    core().getNodeMgr()->OnEvent(FetchPeerNodeEvent{{}, info});
    const PeerNodePtr node = core().getResChannelMgr()->GetPeerNode(kOpen, PeerNodeType::kPcdn);
    return node && node->address(false) == open.udp.address(1);
  }));
}

// A client whose public IP changed punches us again. It is answered at once, and its record moves once it has
// answered at the new host.
TEST_F(NodeMgrTest, AClientThatChangedItsIpIsAnsweredAtOnceAndMovesOnceItAnswersThere) {
  constexpr uint64_t kClient = 4242;
  ScriptedNode before(kClient, {SockAddr(testnet::ownIp(205), 0)});
  ScriptedNode after(kClient, {SockAddr(testnet::ownIp(206), 0)});
  const auto record = [] { return core().getResChannelMgr()->GetPeerNode(kClient, PeerNodeType::kP2p); };
  onMain([] { core().getSdkInfo().setEnableP2p(true); });
  punchFrom(before.udp, kClient, 1);
  ASSERT_TRUE(test::waitUntil([&] { return before.udp.count<vex_vp2p::PtlPunchNodeRsp>() == 1; }));
  punchFrom(after.udp, kClient, 1);
  ASSERT_TRUE(test::waitUntil([&] { return after.udp.count<vex_vp2p::PtlPunchNodeRsp>() == 1; }));
  EXPECT_EQ(after.udp.last<vex_vp2p::PtlPunchNodeRsp>()->isPermit, 1);
  EXPECT_TRUE(becomesTrue([&] { return record() && record()->address(false) == after.udp.address(); }));
}

// What a datagram makes us send to an address that has never answered us is limited: each unasked permit for a
// made-up edge node would draw a ping to its source, which may be a victim's.
TEST_F(NodeMgrTest, AnswersAFloodFromAnAddressThatNeverAnsweredOnlyAFewTimesASecond) {
  testnet::UdpServer victim({SockAddr(testnet::ownIp(207), 0)});
  for (uint64_t madeUp = 9000; madeUp < 9020; ++madeUp) {
    vex_vp2p::PtlPunchNodeRsp permit;
    permit.fromPeerId = madeUp;
    permit.toPeerId = myId();
    permit.isPermit = 1;
    victim.sendTo(engineAddress(), permit);
    punchFrom(victim, madeUp + 100, 1);
  }
  waitForAllSent();
  EXPECT_LE(victim.count<vex_vp2p::PeerPingReq>() + victim.count<vex_vp2p::PtlPunchNodeRsp>(),
            2 * StrangerLimit::kPerAddress);
}

// The caller's permit answers a punch that we sent, so it is one that we asked for: the caller holds its slot, and a
// made-up id that punches us later does not take it.
TEST_F(NodeMgrTest, PunchesAClientThatCallsThroughOurServerAndKeepsItsSlotForItsPermit) {
  network.tracker().push({{ConfigKey::kMaxPassivePunched, 1}});
  ASSERT_TRUE(network.waitForEngine());
  testnet::UdpServer caller({SockAddr(testnet::ownIp(200), 0)});
  vex_vp2p::PtlCmdICallSomeOneReq call;
  call.fromPeerId = 42;
  call.toPeerId = myId();
  caller.sendTo(network.stun().address(), call);

  ASSERT_TRUE(test::waitUntil([&] { return caller.count<vex_vp2p::PtlPunchNodeReq>() > 0; }));
  const auto punch = caller.last<vex_vp2p::PtlPunchNodeReq>().value();
  EXPECT_EQ(punch.toPeerId, 42U);
  EXPECT_EQ(SockAddr(punch.natIp, punch.natPort), engineAddress());

  vex_vp2p::PtlPunchNodeRsp permit;
  permit.fromPeerId = 42;
  permit.toPeerId = myId();
  permit.isPermit = 1;
  permit.senderNodeType = 1;
  caller.sendTo(engineAddress(), permit);
  waitForAllSent();  // the marker itself is refused: the only slot is taken

  punchFrom(forger, 4300, 1);
  ASSERT_TRUE(test::waitUntil([&] { return forger.count<vex_vp2p::PtlPunchNodeRsp>() == 1; }));
  EXPECT_EQ(forger.last<vex_vp2p::PtlPunchNodeRsp>()->isPermit, 0);
  onMain([] { EXPECT_TRUE(core().getResChannelMgr()->GetPeerNode(42, PeerNodeType::kP2p)); });
}

}  // namespace
}  // namespace kelt_pcdn::main_access
