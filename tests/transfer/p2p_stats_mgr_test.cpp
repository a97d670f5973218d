/*
 * Books amounts into P2pStatsMgr and checks the numbered report and the packed histograms that
 * come back. The bool passed to add and addTaskStat picks the block: false fills report keys below
 * 7000, true fills keys from 7001 up. Loading a report clears what was counted, so checks on one
 * period must share one loaded map.
 */
#include "transfer/p2p_stats_mgr.h"

#include <gtest/gtest.h>

namespace kelt_pcdn::p2plib {
namespace {

std::map<uint32_t, uint32_t> reportOf(P2pStatsMgr& stats) {
  std::map<uint32_t, uint32_t> report;
  stats.LoadStat(report);
  return report;
}

TEST(P2pStatsMgr, ReportsEachBlockThatCountedAnythingAndThenStartsItAfresh) {
  P2pStatsMgr stats;
  EXPECT_TRUE(reportOf(stats).empty());

  // Bytes of a period in which no link started or ended, and bytes booked before the first transfer.
  stats.add(P2pStat::kPostedBytes, 7500, false);
  stats.addTaskStat({{BwcType::kNoPunchedPeer, 600}}, false);
  auto report = reportOf(stats);
  EXPECT_EQ(report.at(1410), 1U);
  // A block that counted something lists its zero counters too; at() would throw on an absent key.
  EXPECT_EQ(report.at(3001), 0U);
  EXPECT_EQ(report.at(3023), 7500U);
  // 7500 * 8 / 60 = 1000; likewise 600 * 8 / 60 = 80 below.
  EXPECT_EQ(report.at(3903), 1000U);
  EXPECT_EQ(report.at(3853), 80U);
  EXPECT_EQ(report.size(), 82U);
  EXPECT_LT(report.rbegin()->first, 7000U);
  EXPECT_TRUE(reportOf(stats).empty());

  stats.add(P2pStat::kCancelled, 1, true);
  report = reportOf(stats);
  EXPECT_EQ(report.upper_bound(1410)->first, 7001U);
  EXPECT_EQ(report.size(), 81U);
}

TEST(P2pStatsMgr, CutsCountersToThirtyTwoBitsButNotBeforeTheRateIsFormed) {
  constexpr uint32_t kThreeGiB = 3U << 30;
  P2pStatsMgr stats;
  stats.add(P2pStat::kTasksStarted, 1, false);
  for (int i = 0; i < 2; ++i) {
    stats.add(P2pStat::kPostedBytes, kThreeGiB, false);
    stats.addTaskStat({{BwcType::kNormal, kThreeGiB}}, false);
  }
  const auto report = reportOf(stats);
  // The 6 GiB booked leave 2 GiB modulo 4 GiB. The rates use the full sum: 6442450944 * 8 / 60 =
  // 858993459.
  EXPECT_EQ(report.at(3023), 2U << 30);
  EXPECT_EQ(report.at(3903), 858993459U);
  EXPECT_EQ(report.at(3801), 858993459U);
}

TEST(P2pStatsMgr, HistogramBucketsWrapEachOnItsOwn) {
  P2pStatsMgr stats;
  for (const uint64_t ms : {0, 10, 11, 15, 16, 50, 51, 500, 1000, 1001, 99999}) {
    stats.add(P2pStat::kPacketGapHistogram, ms, false);
    stats.add(P2pStat::kLastRequestDelayHistogram, ms, false);
  }
  EXPECT_EQ(stats.get(P2pStat::kPacketGapHistogram, false), 0x0201010101010201U);
  EXPECT_EQ(stats.get(P2pStat::kLastRequestDelayHistogram, false), 0x020101000105U);

  // The lowest byte holds 1, so 255 more bring it to 256, which wraps to 0 without a carry into
  // the next byte.
  for (int i = 0; i < 255; ++i) stats.add(P2pStat::kPacketGapHistogram, 5, false);
  EXPECT_EQ(stats.get(P2pStat::kPacketGapHistogram, false), 0x0201010101010200U);
}

}  // namespace
}  // namespace kelt_pcdn::p2plib
