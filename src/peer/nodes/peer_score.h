#pragma once

#include <array>
#include <cstdint>

// A peer's score is the cost of its delay plus the cost of its loss. Lower is better.
namespace kelt_pcdn::main_access {

// A continuous curve from the origin: slopes[i] holds below breakpoints[i], and the last slope above them all.
struct CostCurve {
  std::array<uint32_t, 4> breakpoints;
  std::array<uint32_t, 5> slopes;
};

uint32_t PiecewiseLinearCost(uint32_t x, const CostCurve& curve);
uint32_t RttCost(uint32_t rttMs);
uint32_t LossCost(uint32_t lossPerMille);

// Leans towards one half while the samples are few, so an unmeasured peer is neither perfect nor hopeless.
uint32_t lossPerMille(uint64_t sent, uint64_t recv);

uint32_t PeerScore(uint32_t rttMs, uint64_t sent, uint64_t recv);

}  // namespace kelt_pcdn::main_access
