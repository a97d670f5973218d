#include "task/cache/cache_mgr.h"

#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "stats/stats_registry.h"
#include "task/block_sink.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kTask = 7;

struct Cache : BlockSink {
  explicit Cache(uint32_t budgetKb = CacheMgr::kDefaultBudgetKb) : mgr(budgetKb, config, stats, [] { return 3; }) {}

  bool open(CacheRange window, bool randomOffset = true) {
    return mgr.CreateCache(kTask, window.length(), window.first, function(), randomOffset);
  }

  Ranges cutAll(uint64_t length) {
    Ranges cuts;
    for (uint32_t id = 0; (id = mgr.GenSubCache(kTask, length)) != kNoSubCache && cuts.size() < 100;) {
      cuts.push_back(mgr.GetSubCacheRange(kTask, id));
    }
    return cuts;
  }

  CacheResult write(CacheRange range) {
    return mgr.WriteData(kTask, range.first, bytesOf(range), kNoSubCache, DataRecvType::kPcdn);
  }

  ServerConfig config;
  SdkInfo info;
  StatsRegistry stats{config, info};
  CacheMgr mgr;
};

TEST(CacheMgrTest, CutsTheWholeWindowOnceWhateverIsConfigured) {
  const struct {
    const char* name;
    std::vector<std::pair<ConfigKey, int32_t>> keys;
    CacheRange window;
    uint64_t length;
    Ranges cuts;
  } cases[] = {
      {"one byte", {}, {5, 5}, 2 * kMiB, {{5, 5}}},
      {"ends are aligned", {}, {100, 3 * kMiB}, 2 * kMiB, {{100, 2 * kMiB - 1}, {2 * kMiB, 3 * kMiB}}},
      {"50 MiB start at the head", {}, {kMiB, 51 * kMiB - 1}, UINT64_MAX, {{kMiB, 51 * kMiB - 1}}},
      {"more wraps",
       {},
       {100, 60 * kMiB},
       30 * kMiB,
       {{10 * kMiB, 40 * kMiB - 1}, {40 * kMiB, 60 * kMiB}, {100, 10 * kMiB - 1}}},
      {"shorter than the alignment",
       {},
       {0, 2 * kMiB + 9},
       1000,
       {{0, kMiB - 1}, {kMiB, 2 * kMiB - 1}, {2 * kMiB, 2 * kMiB + 9}}},
      {"no multiple in the window", {}, {100, 5000}, 1000, {{100, 5000}}},
      {"all zero", {{ConfigKey::kSubCacheAlignBytes, 0}}, {7, 8}, 0, {{7, 8}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Cache cache;
    for (const auto& [key, value] : test.keys) cache.config.SetConfig(key, value);
    ASSERT_TRUE(cache.open(test.window));
    EXPECT_EQ(cache.mgr.GetRandomOffset(kTask), test.cuts.front().first);
    EXPECT_EQ(cache.cutAll(test.length), test.cuts);
  }
}

TEST(CacheMgrTest, AWindowThatWasRefusedIsNeverComplete) {
  Cache cache;
  EXPECT_FALSE(cache.mgr.CreateCache(kTask, 0, 100, cache.function(), true));
  EXPECT_FALSE(cache.mgr.IsCacheComplete(kTask));
  EXPECT_EQ(cacheWriteErrorCode(cache.write({100, 199})), 0x10068U);

  EXPECT_TRUE(cache.open({100, kMiB}));
  EXPECT_FALSE(cache.open({0, 5}));
}

// The entries pass the lengths that they read, so the same value stands for every size and alignment here. Whatever
// it is, the host gets whole blocks at block offsets, in no more pieces than the window has blocks.
TEST(CacheMgrTest, PushedExtremesStillCutWholeBlocks) {
  const CacheRange window{100, 3 * kMiB + 5};
  const uint64_t blocks = blockOf(window.last) - blockOf(window.first) + 1;
  for (const int32_t pushed : {0, 1, 50001, 20 * 1024 * 1024 + 7, INT32_MAX, -1}) {
    SCOPED_TRACE(pushed);
    const auto length = static_cast<uint32_t>(pushed);
    Cache cache;
    for (const ConfigKey key :
         {ConfigKey::kMinCacheLenKiB, ConfigKey::kCacheAlignBytes, ConfigKey::kSubCacheAlignBytes}) {
      cache.config.SetConfig(key, pushed);
    }
    ASSERT_TRUE(cache.open(window));
    const uint64_t start = cache.mgr.GetRandomOffset(kTask);
    EXPECT_TRUE(start == window.first || (window.contains(start) && startsBlock(start))) << start;

    uint64_t cuts = 0;
    for (uint32_t id = 0; cuts <= blocks && (id = cache.mgr.GenSubCache(kTask, length)) != kNoSubCache; ++cuts) {
      const CacheRange subCache = cache.mgr.GetSubCacheRange(kTask, id);
      EXPECT_TRUE(subCache.first == window.first || startsBlock(subCache.first)) << subCache.first;
      for (CacheRange range; (range = cache.mgr.AllocRange(kTask, id, length)).isSet();) {
        ASSERT_EQ(cache.write(range), CacheResult::kCompleted);
      }
    }
    EXPECT_LE(cuts, blocks);
    EXPECT_TRUE(cache.covers(window));
    EXPECT_TRUE(cache.mgr.IsCacheComplete(kTask));
  }
}

// The budget here is less than one sub-cache, so it has to come back block by block.
TEST(CacheMgrTest, BudgetAndTotalsLastThroughAWrappingDownload) {
  constexpr uint32_t kBudgetKb = 160;
  Cache cache(kBudgetKb);
  cache.config.SetConfig(ConfigKey::kMinCacheLenKiB, 1024);
  const CacheRange window{4098 * kMiB + 100, 4103 * kMiB + 5};
  cache.stats.current().addFlowStat(kTask, 0, "res");
  ASSERT_TRUE(cache.open(window));
  EXPECT_EQ(cache.stats.current().flowText(kTask, FlowField::kCacheRandOff), std::to_string(4100 * kMiB));

  uint64_t written = 0;
  while (!cache.mgr.IsCacheComplete(kTask)) {
    const uint32_t id = cache.mgr.GenSubCache(kTask, 2 * kMiB);
    ASSERT_NE(id, kNoSubCache);
    while (!cache.mgr.IsSubCacheComplete(kTask, id)) {
      const CacheRange range = cache.mgr.AllocRange(kTask, id, kMiB);
      ASSERT_TRUE(range.isSet());
      ASSERT_LE(range.length(), kBudgetKb * 1024);
      ASSERT_EQ(cache.write(range), CacheResult::kCompleted);
      written += range.length();
      ASSERT_EQ(cache.mgr.GetDownloadedBytes(kTask, DataRecvType::kAll), written);
    }
  }
  EXPECT_TRUE(cache.covers(window));
  EXPECT_EQ(cache.mgr.GetDownloadedBytes(kTask, DataRecvType::kPcdn), window.length());
  EXPECT_TRUE(cache.mgr.IsRangeComplete(kTask, {4100 * kMiB, 4101 * kMiB}));  // long forgotten
}

TEST(CacheMgrTest, BudgetComesBackWithReleasedRangesAndDeletedTasks) {
  Cache cache(128);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(cache.open({0, kMiB}));
    const uint32_t id = cache.mgr.GenSubCache(kTask, kMiB);
    EXPECT_EQ(cache.mgr.AllocRange(kTask, id, kMiB), (CacheRange{0, 131071}));
    EXPECT_FALSE(cache.mgr.AllocRange(kTask, id, kMiB).isSet());
    cache.write({0, 32767});
    EXPECT_EQ(cache.mgr.ReleaseRange(kTask, 98304), 64U);
    cache.mgr.DeleteCache(kTask);
  }
}

TEST(CacheMgrTest, FindsTheSubCacheOfAnOffsetDespiteAWrongHint) {
  Cache cache;
  ASSERT_TRUE(cache.open({0, 3 * kMiB - 1}));
  cache.cutAll(kMiB);
  cache.mgr.WriteData(kTask, 0, cache.bytesOf({0, kMiB - 1}), 2, DataRecvType::kHttp);
  cache.mgr.MarkRequesting(kTask, {kMiB, kMiB + 32767}, 0);
  EXPECT_EQ(cache.mgr.GetFirstMissingRanges(kTask), (Ranges{{kMiB + 32768, 2 * kMiB - 1}}));

  std::set<CacheRange> ranges{{0, 99}, {100, 199}, {200, kMiB - 1}, {kMiB, kMiB + 5}};
  cache.mgr.tryMergeRangeSet(kTask, ranges, UINT32_MAX);
  EXPECT_EQ(ranges, (std::set<CacheRange>{{0, kMiB - 1}, {kMiB, kMiB + 5}}));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
