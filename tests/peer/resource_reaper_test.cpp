#include "peer/nodes/resource_reaper.h"

#include "peer/node_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using vex_vp2p::PeerLeaveNetwork;
using ResourceReaperTest = NodeRig;

TEST_F(ResourceReaperTest, DismissesAPeerWithItsLastResource) {
  punched(1)->AddResRange("other", {{0, 0}});
  reaper.DeletePunchedPeer(1, "res");
  EXPECT_TRUE(channel->IsPunchedPeerEmpty() && table.isPunched(1) && sent.empty());

  reaper.DeletePunchedPeer(1, "other");
  reaper.DeletePunchedPeer(1, "other");
  const auto notice = takeOne<PeerLeaveNetwork>();
  EXPECT_TRUE(notice.reason == 4 && notice.to == wanOf(1) && notice.fromPeerId == self.getMyId());
  EXPECT_FALSE(table.isPunched(1) || hasRecord(1));
}

TEST_F(ResourceReaperTest, AnIdleResourceTakesAlongAllThatServedOnlyIt) {
  openChannel("busy")->AddUserCnt();
  punched(1);
  punching(2);
  punched(3)->AddResRange("busy", {{0, 0}});
  punching(4)->AddResRange("busy", {{0, 0}});
  std::vector<PeerQueryResult> results;
  callbacks.AddCallback("res", 1, [&](PeerQueryResult result, uint64_t, const auto&) { results.push_back(result); });
  std::vector<std::string> cancelled;
  listener.RegisterHandler(EventType::kCancelGetPeerList, [&](const BaseEvent& event) {
    cancelled.push_back(static_cast<const CancelGetPeerListEvent&>(event).resId);
  });

  reaper.DeleteTimeoutFileInfo(after(60001));
  EXPECT_FALSE(channels.GetResChannel("res"));
  EXPECT_THAT(cancelled, ElementsAre("res"));
  EXPECT_THAT(results, ElementsAre(PeerQueryResult::kAbandoned));
  EXPECT_EQ(take<PeerLeaveNetwork>().size(), 2U);
  EXPECT_TRUE(!hasRecord(1) && !hasRecord(2) && table.punchedNode(3) && table.punchingNode(4));
  EXPECT_FALSE(reaper.DeleteLongestUseFileInfo());
}

}  // namespace
}  // namespace kelt_pcdn::main_access
