#include "transfer/in_flight_bound.h"

#include <algorithm>

#include "base/time_stamp.h"

namespace kelt_pcdn::p2plib {

void InFlightBound::setHolds(uint64_t holdsBytes) { holds_ = std::max(holdsBytes, kMinimumBytes); }

void InFlightBound::onDrops(uint32_t now) {
  if (!last_drop_ || isTimeAfter(now, *last_drop_)) last_drop_ = now;
}

std::optional<uint64_t> InFlightBound::limit(uint32_t now) {
  if (!last_drop_) return std::nullopt;
  // Counted from an earlier stamp, the time since the drop would wrap into an age that lifts the bound.
  const uint32_t sinceDrop = isTimeAfter(now, *last_drop_) ? now - *last_drop_ : 0;
  const uint64_t bound = holds_ * (sinceDrop / kGrowthPeriodMs + 1);
  if (bound >= kLiftedBytes) {
    last_drop_.reset();
    return std::nullopt;
  }
  return bound;
}

bool InFlightBound::admits(uint64_t awaitedBytes, uint64_t rangeBytes, uint32_t now) {
  const std::optional<uint64_t> bound = limit(now);
  return !bound || awaitedBytes == 0 || awaitedBytes + rangeBytes <= *bound;
}

}  // namespace kelt_pcdn::p2plib
