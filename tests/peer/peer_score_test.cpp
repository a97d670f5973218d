#include "peer/nodes/peer_score.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelt_pcdn::main_access {
namespace {

TEST(PeerScore, CostsRiseMoreSteeplyAtEachBreakpointAndAreCapped) {
  using Point = std::pair<uint32_t, uint32_t>;
  for (const auto& [rtt, cost] : {Point{0, 0}, Point{49, 49}, Point{50, 50}, Point{51, 53}, Point{100, 200},
                                  Point{200, 1100}, Point{500, 9200}, Point{600, 17300}, Point{12900, 1000000},
                                  Point{53'024'788, 1000000} /* wraps in 32 bits */, Point{UINT32_MAX, 1000000}}) {
    EXPECT_EQ(RttCost(rtt), cost) << rtt;
  }
  for (const auto& [loss, cost] :
       {Point{40, 200}, Point{80, 600}, Point{100, 900}, Point{200, 2900}, Point{500, 26900}}) {
    EXPECT_EQ(LossCost(loss), cost) << loss;
  }
}

TEST(PeerScore, CombinesDelayWithACautiousLossEstimate) {
  const struct {
    uint32_t rtt;
    uint64_t sent, recv;
    uint32_t loss, score;
  } kCases[] = {
      {200, 0, 0, 500, 5600},                                             // never measured
      {20, 1000, 1000, 0, 4},       {20, 10, 10, 83, 133},                // few samples
      {20, 10, 500, 83, 133},                                             // more than was sent
      {100, 998, 899, 100, 220},    {20, 80'000'000'000, 0, 999, 13368},  // a window of full 32-bit samples
      {9999, 1000, 1000, 0, 65535},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(lossPerMille(c.sent, c.recv), c.loss) << c.sent << " " << c.recv;
    EXPECT_EQ(PeerScore(c.rtt, c.sent, c.recv), c.score) << c.rtt << " " << c.sent << " " << c.recv;
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
