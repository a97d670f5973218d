#include "stats/task_stat_info.h"

#include <gtest/gtest.h>

#include "engine/state/server_config.h"
#include "stats/key_converter.h"
#include "stats/task_global_stat.h"

namespace kelt_pcdn::main_access {
namespace {

TEST(TaskStatInfo, OnlyAnUrgentTaskThatHasSentReportsAConnectCost) {
  const ServerConfig config;
  TaskStatInfo info(config, 1, 0xFFFFFFF0);
  info.cdnLen = uint64_t{5} << 30;
  info.p2pLen = 20;

  const struct {
    bool urgent;
    uint32_t sendStamp;
    std::string expected;
  } cases[] = {
      {true, 14, "30&isHttpUrgentDownload=1"},  // across the clock's wrap
      {true, 0, "0&isHttpUrgentDownload=1"},
      {true, 0xFFFFFF00, "0&isHttpUrgentDownload=1"},
      {false, 14, "0&isHttpUrgentDownload=0"},
  };
  for (const auto& c : cases) {
    info.sendStamp = c.sendStamp;
    EXPECT_EQ(info.getStatOnTaskComplete(c.urgent),
              "cdnLen=5368709120&p2pLen=20&connectCost=" + c.expected + "&adjustSpeedRate=100&updateSpeedMode=0");
  }
}

TEST(TaskGlobalStat, AddsTheFirstWellFormedPairOfEachKey) {
  const struct {
    const char* text;
    uint64_t cdn;
    uint64_t p2p;
  } cases[] = {
      {"cdnLen=10&p2pLen=20&connectCost=0", 10, 20},
      {"cdnLen=10&cdnLen=99", 10, 0},
      {"cdnLen=&p2pLen=3", 0, 3},
      {"&&cdnLen==4&p2pLen=1=2&p2pLen=5368709120", 4, 5368709120},
      {"", 0, 0},
  };
  TaskGlobalStat stat;
  for (const auto& c : cases) {
    const TaskGlobalStat::Totals before = stat.totals();
    stat.onRecvDataStat(c.text);
    EXPECT_EQ(stat.totals().cdn - before.cdn, c.cdn) << c.text;
    EXPECT_EQ(stat.totals().p2p - before.p2p, c.p2p) << c.text;
  }
}

TEST(KeyConverter, NamesKnownKeysAndNumbersTheRest) {
  EXPECT_EQ(BRIX::KeyConverter::key2str(20), "vaildHttpSize");
  EXPECT_EQ(BRIX::KeyConverter::key2str(999), "key_999");
}

}  // namespace
}  // namespace kelt_pcdn::main_access
