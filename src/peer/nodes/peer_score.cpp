/*
 * Prices a round trip and a loss rate on two piecewise linear curves, then scales the summed costs
 * down into one capped score, keeping no state between calls.
 */
#include "peer/nodes/peer_score.h"

#include <algorithm>
#include <cstddef>

namespace kelt_pcdn::main_access {
namespace {

constexpr CostCurve kRttCurve{{50, 100, 200, 500}, {1, 3, 9, 27, 81}};
constexpr CostCurve kLossCurve{{40, 80, 100, 200}, {5, 10, 15, 20, 80}};
constexpr uint64_t kMaxCost = 1'000'000;
constexpr uint32_t kCostPerPoint = 5;
constexpr uint32_t kMaxScore = 65535;

}  // namespace

uint32_t PiecewiseLinearCost(uint32_t x, const CostCurve& curve) {
  uint64_t cost = 0;
  uint32_t from = 0;
  size_t segment = 0;
  // Sums the whole segments below x; the rest is charged at the next slope. On kRttCurve, 150
  // costs 50*1 + 50*3 + 50*9 = 650.
  for (; segment < curve.breakpoints.size() && x >= curve.breakpoints[segment]; ++segment) {
    cost += uint64_t{curve.breakpoints[segment] - from} * curve.slopes[segment];
    from = curve.breakpoints[segment];
  }
  cost += uint64_t{x - from} * curve.slopes[segment];
  return static_cast<uint32_t>(std::min(cost, kMaxCost));
}

uint32_t RttCost(uint32_t rttMs) { return PiecewiseLinearCost(rttMs, kRttCurve); }

uint32_t LossCost(uint32_t lossPerMille) { return PiecewiseLinearCost(lossPerMille, kLossCurve); }

uint32_t lossPerMille(uint64_t sent, uint64_t recv) {
  // Capping recv at sent keeps the unsigned subtraction from wrapping. With no samples the result
  // is 1 * 1000 / 2 = 500.
  const uint64_t lost = sent - std::min(recv, sent);
  return static_cast<uint32_t>((lost + 1) * 1000 / (sent + 2));
}

uint32_t PeerScore(uint32_t rttMs, uint64_t sent, uint64_t recv) {
  return std::min((RttCost(rttMs) + LossCost(lossPerMille(sent, recv))) / kCostPerPoint, kMaxScore);
}

}  // namespace kelt_pcdn::main_access
