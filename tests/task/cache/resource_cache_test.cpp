#include "task/cache/resource_cache.h"

#include <random>

#include "platform/clock.h"
#include "task/block_sink.h"

namespace kelt_pcdn::main_access {
namespace {

struct SubCache : BlockSink {
  explicit SubCache(CacheRange window) : cache(window, 1, function()) {}

  CacheResult write(CacheRange range, DataRecvType source = DataRecvType::kPcdn) {
    return cache.WriteData(range.first, bytesOf(range), source);
  }

  ResourceCache cache;
};

TEST(ResourceCacheTest, AnswersEachKindOfWrite) {
  using enum CacheResult;
  const struct {
    const char* name;
    Ranges writes;
    CacheResult last;
    Ranges delivered;
  } cases[] = {
      {"a whole block", {{32768, 65535}}, kCompleted, {{32768, 65535}}},
      {"the same again", {{32768, 65535}, {32768, 65535}}, kAlreadyPresent, {{32768, 65535}}},
      {"two parts", {{0, 999}, {1000, 32767}}, kCompleted, {{0, 32767}}},
      {"a block and a bit", {{0, 40000}}, kStored, {{0, 32767}}},
      {"across a present block",
       {{32768, 65535}, {0, 98303}},
       kCompleted,
       {{32768, 65535}, {0, 32767}, {65536, 98303}}},
      {"a whole block over its parts", {{0, 1023}, {0, 32767}, {1024, 32767}}, kAlreadyPresent, {{0, 32767}}},
      {"repeated bytes", {{0, 999}, {500, 1499}}, kPartBeforeCursor, {}},
      {"a failure empties the block", {{0, 999}, {500, 1499}, {1000, 32767}}, kPartAfterCursor, {}},
      {"a repeated packet", {{0, 1023}, {0, 1023}}, kPacketAlreadyComplete, {}},
      {"behind the window", {{100000, 100009}}, kOffsetOutsideWindow, {}},
      {"past the end, in the last block", {{98304, 100009}}, kCompleted, {{98304, 99999}}},
      {"past the last block", {{98304, 131072}}, kBlockBehindWindow, {{98304, 99999}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SubCache sub({0, 99999});
    CacheResult result = kNoCache;
    for (const CacheRange range : test.writes) result = sub.write(range);
    EXPECT_EQ(result, test.last);
    EXPECT_EQ(sub.blocks, test.delivered);
  }
}

TEST(ResourceCacheTest, AllocatesWholeBlocksAfterAnUnalignedStart) {
  SubCache sub({40000, 250000});
  EXPECT_FALSE(sub.cache.AllocRange(0).isSet());
  EXPECT_EQ(sub.cache.AllocRange(131072), (CacheRange{40000, 65535}));
  EXPECT_EQ(sub.cache.AllocRange(1), (CacheRange{65536, 98303}));
  EXPECT_EQ(sub.cache.AllocRange(100000), (CacheRange{98304, 196607}));
  EXPECT_EQ(sub.cache.AllocRange(UINT32_MAX), (CacheRange{196608, 250000}));
  EXPECT_FALSE(sub.cache.AllocRange(131072).isSet());

  EXPECT_EQ(sub.cache.ReleaseFrom(196608), 53393U);
  EXPECT_EQ(sub.cache.AllocRange(32768), (CacheRange{196608, 229375}));
}

TEST(ResourceCacheTest, AbandonedRangesStartEmptyAndOnTheGrid) {
  SubCache sub({100, 299999});
  for (int i = 0; i < 2; ++i) sub.cache.MarkRequesting(sub.cache.AllocRange(131072));
  sub.write({100, 1123});
  sub.write({65536, 98303});
  EXPECT_FALSE(sub.cache.GetAbandonedRange(131072).isSet());  // the rest was never handed out

  sub.cache.UnmarkRequesting({100, 163839});
  EXPECT_EQ(sub.cache.GetAbandonedRange(131072), (CacheRange{100, 32767}));
  EXPECT_EQ(sub.write({100, 1123}), CacheResult::kStored);
  EXPECT_EQ(sub.cache.GetMissingRanges({100, 163839}), (Ranges{{100, 65535}, {98304, 163839}}));
  EXPECT_TRUE(sub.cache.IsRangeComplete({65536, 98303}));
  EXPECT_FALSE(sub.cache.IsRangeComplete({65536, 98304}));
}

TEST(ResourceCacheTest, CountsBytesAndSpeedsBySource) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  SubCache sub({0, 65535});
  sub.write({0, 32767});
  sub.write({0, 999}, DataRecvType::kDrResend);  // refused, and counted
  EXPECT_EQ(sub.cache.GetAvgSpeed(DataRecvType::kAll), 0U);

  clock.advance(500);
  EXPECT_EQ(sub.cache.GetAvgSpeed(DataRecvType::kPcdn), 65536U);
  EXPECT_EQ(sub.cache.GetRecentSpeed(DataRecvType::kDrResend), 2000U);
  clock.advance(500);
  EXPECT_EQ(sub.cache.GetRecentSpeed(DataRecvType::kDrResend), 0U);

  sub.write({32768, 65535});
  EXPECT_EQ(sub.write({0, 999}), CacheResult::kStored);  // complete, so not even counted
  EXPECT_EQ(sub.cache.GetBytes()[DataRecvType::kAll], 66536U);
}

// Late, repeated, overlapping and off-grid writes may be refused, but must never spoil or repeat a block.
TEST(ResourceCacheTest, DeliversEachBlockOnceWhateverIsWritten) {
  std::mt19937_64 random(1);
  for (const uint64_t first : {uint64_t{0}, uint64_t{100}, (uint64_t{5} << 30) - 7, UINT64_MAX - 300000}) {
    const CacheRange window{first, first + 199999};
    SubCache sub(window);
    while (!sub.cache.IsComplete()) {
      const bool onGrid = random() % 4 != 0;
      const uint64_t raw = first + random() % window.length();
      const uint64_t start = onGrid ? std::max(first, raw / 1024 * 1024) : raw;
      sub.write({start, start + (onGrid ? (random() % 40 + 1) * 1024 - 1 : random() % 70000)});
    }
    EXPECT_TRUE(sub.covers(window)) << first;
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
