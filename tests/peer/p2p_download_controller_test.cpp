#include "peer/channels/p2p_download_controller.h"

#include "peer/node_rig.h"

namespace kelt_pcdn::main_access {
namespace {

class LinkBudget : public ChannelRig {
 protected:
  void run(P2PDownloadController& budget, int seconds) {
    for (int i = 0; i < seconds; ++i) budget.LinkNumOnTimeout(after(1000));
  }

  P2PDownloadController& edge = *channels.GetDownloadController(PeerNodeType::kPcdn);
  P2PDownloadController& client = *channels.GetDownloadController(PeerNodeType::kP2p);
};

TEST_F(LinkBudget, FollowsTheLossOfACycle) {
  constexpr uint32_t kBig = 4'000'000'000;
  const struct {
    const char* name;
    uint32_t links;
    std::vector<PingSample> reports;  // each from another peer
    int seconds;
    uint32_t budget;
  } kCases[] = {
      {"little loss", 10, {{2000, 1960}}, 20, 11},
      {"some loss", 10, {{2000, 1800}}, 20, 8},
      {"at the lower limit", 10, {{2000, 1900}}, 20, 8},
      {"at the upper limit", 10, {{2000, 1600}}, 20, 8},
      {"much loss", 10, {{2000, 1400}, {2000, 1400}}, 20, 9},
      {"one bad peer is left out", 10, {{2000, 1990}, {4000, 2000}}, 20, 11},
      {"only the worst is", 10, {{2000, 1990}, {4000, 2000}, {4000, 1000}}, 20, 9},
      {"and nothing may be left", 10, {{2000, 1400}}, 20, 8},
      {"the floor", 1, {{2000, 1400}, {2000, 1400}}, 20, 6},
      {"the ceiling", 16, {{2000, 2000}}, 20, 16},
      {"no links", 0, {{2000, 2000}}, 20, 8},
      {"too few packets", 10, {{1000, 1000}}, 60, 8},
      {"few packets wait for the long cycle", 10, {{1500, 1500}}, 19, 8},
      {"many need only the short one", 10, {{2500, 2500}}, 10, 11},
      {"but they need that", 10, {{2500, 2500}}, 9, 8},
      {"implausible reports", 10, {{2000, 2000}, {9000, 0}, {9000, 8}, {9000, 8}}, 20, 11},
      {"duplicates do not hide loss", 10, {{100, 9000}, {2000, 1800}}, 20, 8},
      {"products beyond 32 bits", 10, {{500'000, 499'000}}, 10, 11},
      {"sums beyond 32 bits", 10, {{kBig, kBig / 2}, {kBig, kBig / 2}, {kBig, kBig / 2}}, 10, 9},
  };
  for (const auto& c : kCases) {
    P2PDownloadController budget(PeerNodeType::kPcdn, thread, config, [&](PeerNodeType) { return c.links; });
    uint64_t peerId = 0;
    for (const PingSample& report : c.reports) budget.Update(++peerId, report.sent, report.recv);
    run(budget, c.seconds);
    EXPECT_EQ(budget.GetTheoryP2pLinkNum(), c.budget) << c.name;
  }
}

TEST_F(LinkBudget, EachCycleStartsAfreshAndUsesItsPeak) {
  edge.Update(1, 5000, 5000);
  realLinks = 12;
  run(edge, 1);
  realLinks = 3;
  run(edge, 9);
  EXPECT_EQ(edge.GetTheoryP2pLinkNum(), 13U);

  realLinks = 9;
  run(edge, 30);
  EXPECT_EQ(edge.GetTheoryP2pLinkNum(), 13U);
  edge.Update(1, 5000, 5000);
  run(edge, 1);
  EXPECT_EQ(edge.GetTheoryP2pLinkNum(), 10U);
}

// One link sample a second fills the window: with none the budget could never move, with weeks' worth it would grow
// without end while no cycle ends.
TEST_F(LinkBudget, KeepsAWorkableWindowOfSamplesWhateverIsPushed) {
  push(ConfigKey::kEdgeMinLinks, 1);
  for (const int32_t pushed : {0, 1, 3600, INT32_MIN, -1}) {
    SCOPED_TRACE(pushed);
    push(ConfigKey::kBudgetLongCycleSec, pushed);
    uint32_t links = 20;
    P2PDownloadController budget(PeerNodeType::kPcdn, thread, config, [&](PeerNodeType) { return links; });
    run(budget, 1);
    links = 5;
    run(budget, 3600);  // no report, so no cycle ends
    budget.Update(1, 5000, 5000);
    run(budget, 1);
    EXPECT_EQ(budget.GetTheoryP2pLinkNum(), 6U) << "one above the links of the last hour";
  }
}

TEST_F(LinkBudget, TakesPushedKeys) {
  push(ConfigKey::kEdgeInitialLinks, 7);
  EXPECT_EQ(client.GetTheoryP2pLinkNum(), 32U);
  push(ConfigKey::kClientInitialLinks, 40);
  EXPECT_EQ(client.GetTheoryP2pLinkNum(), 40U);

  realLinks = 10;
  edge.Update(1, 5000, 5000);
  run(edge, 9);
  push(ConfigKey::kBudgetLongCycleSec, 30);  // restarts the cycle
  run(edge, 9);
  EXPECT_EQ(edge.GetTheoryP2pLinkNum(), 7U);
  push(ConfigKey::kBudgetLongCycleSec, 30);  // the same again does not
  run(edge, 1);
  EXPECT_EQ(edge.GetTheoryP2pLinkNum(), 11U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
