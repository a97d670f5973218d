#include "transfer/in_flight_bound.h"

#include <algorithm>

namespace kelt_pcdn::p2plib {
namespace {

// However small a buffer the system reports, half a range may be awaited.
constexpr uint64_t kMinimumFloorBytes = 64 * 1024;

}  // namespace

// The system counts its own overhead, up to as much again as the data: half is what the buffer holds at the worst.
void InFlightBound::setBuffer(uint64_t bufferBytes) { floor_ = std::max(bufferBytes / 2, kMinimumFloorBytes); }

void InFlightBound::onDrops(uint32_t now) { last_drop_ = now; }

std::optional<uint64_t> InFlightBound::limit(uint32_t now) {
  if (!last_drop_) return std::nullopt;
  const uint64_t periods = (now - *last_drop_) / kGrowthPeriodMs;
  if (periods >= kLiftedBytes / floor_) {
    last_drop_.reset();
    return std::nullopt;
  }
  return floor_ * (periods + 1);
}

bool InFlightBound::admits(uint64_t awaitedBytes, uint64_t rangeBytes, uint32_t now) {
  const std::optional<uint64_t> bound = limit(now);
  return !bound || awaitedBytes == 0 || awaitedBytes + rangeBytes <= *bound;
}

}  // namespace kelt_pcdn::p2plib
