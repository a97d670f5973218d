#include "transfer/in_flight_bound.h"

#include <gtest/gtest.h>

namespace kelt_pcdn::p2plib {
namespace {

constexpr uint64_t kHolds = 319488;  // What a stock kernel's buffer holds of coalesced runs, with a margin.
constexpr uint64_t kRange = 131072;
constexpr uint32_t kPeriod = InFlightBound::kGrowthPeriodMs;

TEST(InFlightBoundTest, WithoutADropNothingIsHeldBack) {
  InFlightBound bound(kHolds);
  EXPECT_FALSE(bound.limit(0));
  EXPECT_TRUE(bound.admits(uint64_t{500} * kRange, kRange, 0));
}

TEST(InFlightBoundTest, ADropBoundsWhatIsAwaitedToTheBufferAndTheBoundGrowsBackWhileNothingDrops) {
  InFlightBound bound(kHolds);
  bound.onDrops(1000);
  struct Case {
    uint32_t now;
    uint64_t awaited;
    bool admitted;
  };
  for (const Case& c : {
           Case{1000, 0, true},  // However long a range, one is always allowed.
           Case{1000, 1, true},
           Case{1000, kHolds - kRange, true},
           Case{1000, kHolds - kRange + 1, false},
           Case{1000 + kPeriod - 1, kHolds, false},
           Case{1000 + kPeriod, 2 * kHolds - kRange, true},
           Case{1000 + kPeriod, 2 * kHolds, false},
           Case{1000 + 4 * kPeriod, 5 * kHolds - kRange, true},
           Case{1000 + 4 * kPeriod, 5 * kHolds, false},
       }) {
    EXPECT_EQ(bound.admits(c.awaited, kRange, c.now), c.admitted) << c.now << ' ' << c.awaited;
  }
  bound.onDrops(1000 + 4 * kPeriod);  // Back to what the buffer holds.
  EXPECT_EQ(bound.limit(1000 + 4 * kPeriod), kHolds);
}

TEST(InFlightBoundTest, FarPastAnyBurstTheBoundIsLiftedAndTheClockMayWrap) {
  InFlightBound bound(kHolds);
  const uint32_t drop = UINT32_MAX - 50;
  bound.onDrops(drop);
  EXPECT_EQ(bound.limit(drop + kPeriod), 2 * kHolds);  // Past the wrap.
  const uint32_t lifted = drop + static_cast<uint32_t>(InFlightBound::kLiftedBytes / kHolds) * kPeriod;
  EXPECT_TRUE(bound.limit(lifted - kPeriod));
  EXPECT_FALSE(bound.limit(lifted));
  EXPECT_FALSE(bound.limit(lifted - kPeriod));  // Lifted for good, until the next drop.
}

// A batch's stamp is taken at its start, and a drop may be seen later in the batch.
TEST(InFlightBoundTest, AStampFromBeforeTheDropNeitherLiftsNorGrowsTheBound) {
  InFlightBound bound(kHolds);
  bound.onDrops(1000);
  EXPECT_EQ(bound.limit(990), kHolds);
  bound.onDrops(980);
  EXPECT_EQ(bound.limit(1000 + kPeriod - 1), kHolds);
  EXPECT_EQ(bound.limit(1000), kHolds);
}

TEST(InFlightBoundTest, ATinyOrUnknownBufferStillLetsARangeThrough) {
  InFlightBound bound(0);
  bound.onDrops(0);
  EXPECT_EQ(bound.limit(0), InFlightBound::kMinimumBytes);
}

}  // namespace
}  // namespace kelt_pcdn::p2plib
