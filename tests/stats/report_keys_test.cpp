#include "stats/report_keys.h"

#include <gtest/gtest.h>

namespace kelt_pcdn::main_access {
namespace {

// The server's contract in bare numbers: report key, and the offset of its counter.
// clang-format off
const ReportCounters kTaskOffsets{
    {1, 0}, {2, 24}, {3, 48}, {4, 56}, {5, 64}, {6, 72}, {7, 488}, {20, 152},
    {21, 160}, {22, 176}, {23, 208}, {24, 112}, {25, 496}, {26, 232}, {27, 504}, {80, 184},
    {81, 192}, {553, 216}, {554, 168}, {600, 520}, {601, 528}, {602, 536}, {609, 568}, {610, 592},
    {612, 576}, {613, 600}, {614, 584}, {615, 608}, {700, 640}, {701, 664}, {702, 648}, {703, 672},
    {704, 656}, {705, 680}, {1370, 1632}, {1371, 1640}, {1372, 1648}, {1450, 32}, {1451, 40}, {1452, 8},
    {1453, 16}, {1454, 96}, {1455, 104}, {2005, 1680}, {2006, 1688}, {3030, 240}, {3031, 248}, {3032, 256},
    {3033, 264}, {3034, 272}, {3035, 280}, {3036, 288}, {3037, 304}, {3038, 312}, {3039, 320}, {3040, 328},
    {3041, 336}, {3042, 296}, {3043, 344}, {7722, 1896}, {7723, 1904}, {7724, 1912}, {8001, 1712}, {8002, 1720},
    {8003, 1728},
};
const ReportCounters kGlobalOffsets{
    {300, 160}, {301, 184}, {302, 192}, {303, 200}, {304, 208}, {305, 216}, {306, 272}, {307, 224},
    {308, 168}, {309, 176}, {350, 232}, {351, 240}, {352, 248}, {353, 256}, {354, 264}, {2201, 384},
    {2202, 392}, {2203, 400}, {2251, 408}, {3060, 80}, {3061, 88}, {3062, 96}, {3063, 104}, {3751, 304},
    {3752, 312}, {4000, 424}, {4001, 440}, {4002, 448}, {4003, 456}, {4004, 464}, {4005, 472}, {4006, 480},
    {4007, 488}, {4008, 496}, {4009, 504}, {4010, 512}, {4011, 520}, {4012, 528}, {4013, 536}, {4014, 544},
    {4015, 552}, {4016, 560}, {4017, 568}, {4018, 592}, {4019, 600}, {4020, 584}, {4021, 616}, {4022, 624},
    {4023, 608}, {4024, 632}, {4025, 640}, {4026, 648}, {4027, 432}, {4028, 576}, {7060, 112}, {7061, 120},
    {7062, 128}, {7063, 136}, {7720, 656}, {7721, 664}, {7725, 672}, {7726, 680}, {7727, 688}, {7751, 320},
    {7752, 328},
};
// clang-format on

// Each counter holds a value that tells which one it is.
uint32_t taskMark(uint32_t offset) { return 10000 + offset; }
uint32_t globalMark(uint32_t offset) { return 20000 + offset; }

ReportCounters expectedReport() {
  ReportCounters report;
  for (const auto& [key, offset] : kTaskOffsets) report[key] = taskMark(offset);
  for (const auto& [key, offset] : kGlobalOffsets) report[key] = globalMark(offset);

  const auto run = [&report](uint32_t key, uint32_t count, uint32_t offset, uint32_t step) {
    for (uint32_t i = 0; i < count; ++i) report[key + i] = taskMark(offset + step * i);
  };
  run(706, 12, 784, 8);
  run(1456, 22, 880, 24);
  run(1856, 22, 888, 24);
  run(1956, 22, 896, 24);
  run(7030, 12, 352, 8);
  run(7044, 4, 448, 8);
  run(7700, 20, 1736, 8);
  uint32_t column = 0;
  for (const uint32_t offset : {1440U, 1536U, 1472U, 1568U, 1408U, 1504U, 1600U}) {
    report[1320 + column] = taskMark(offset);
    report[1340 + column] = taskMark(offset + 8);
    report[1350 + column] = taskMark(offset + 16);
    report[1360 + column] = taskMark(offset + 24);
    ++column;
  }
  report[28] = globalMark(0) + globalMark(8) + globalMark(16);
  for (const uint32_t offset : {176U, 184U, 192U, 208U, 216U, 224U}) report[516] += taskMark(offset);
  report[611] = 0;
  return report;
}

TEST(ReportKeys, EveryCounterTravelsUnderItsKeyCutTo32Bits) {
  constexpr uint64_t kHighWord = uint64_t{3} << 32;
  GlobalStatBlock global;
  TaskStatBlock tasks;
  for (uint32_t offset = 0; offset < 2000; offset += 8) {  // Beyond the end of both blocks.
    global.add(GlobalStat{offset}, kHighWord + globalMark(offset));
    tasks.set(TaskStat{offset}, kHighWord + taskMark(offset));
  }
  EXPECT_EQ(toReportCounters(global, tasks), expectedReport());
}

TEST(ReportKeys, TalliedValuesBecomeKeys) {
  GlobalStatBlock global;
  TaskStatBlock tasks;
  for (const uint32_t code : {0x10003U, 0x10003U, 4002U}) tasks.add(TaskStat::kErrorCode, code);
  for (const uint32_t value : {9000U, 1U, 25U}) global.set(GlobalStat::kCountByValue, value);

  const ReportCounters report = toReportCounters(global, tasks);
  EXPECT_EQ(report.at(65539), 2U);
  EXPECT_EQ(report.at(9000), 1U);
  // Where keys collide:
  EXPECT_EQ(report.at(4002), 1U);
  EXPECT_EQ(report.at(1), 1U);
  EXPECT_EQ(report.at(25), 0U);
}

TEST(ReportKeys, UnknownTypesCodesAndReasonsCountNowhere) {
  EXPECT_EQ(byRequestType(httpClientErrorStat(13), 2), TaskStat{0x4A0});
  EXPECT_EQ(byRequestType(GlobalStat::kHttpRecvBytes, 3), GlobalStat::kNone);
  for (const uint32_t code : {0U, 23U, 404U}) EXPECT_GE(byRequestType(httpClientErrorStat(code), 1), TaskStat::kNone);
  for (const uint32_t reason : {0U, 8U, 99U}) EXPECT_EQ(urgentReasonStats(reason).bytes, TaskStat::kNone);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
