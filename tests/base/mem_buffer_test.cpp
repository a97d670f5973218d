#include "base/mem_buffer.h"

#include <gtest/gtest.h>

#include "base/download_stats.h"
#include "base/str_stream.h"

namespace common {
namespace {

TEST(MemBuffer, CompactsBeforeItGrowsAndNeverLosesBytes) {
  MemBuffer buffer(16);
  const char* const storage = buffer.readPtr();
  buffer.append("........abcd");
  buffer.consume(8);
  buffer.append("0123456789");
  EXPECT_EQ(buffer.readPtr(), storage);
  buffer.append("and more");
  buffer.reserve(2, true);
  EXPECT_EQ(buffer.view(), "abcd0123456789and more");
  buffer.consume(1000);
  EXPECT_TRUE(buffer.empty());

  const char* const start = buffer.readPtr();
  buffer.append("..xy");
  buffer.consume(2);
  buffer.setLength(0);
  buffer.append("z");
  EXPECT_EQ(buffer.readPtr(), start);
}

TEST(BufferPool, ReusesBlocksWithinItsBudgetAndServesTheRestFromTheHeap) {
  const auto pool = std::make_shared<BufferPool>(8192);
  auto pooled = pool->getMemBuffer(5000);
  const char* const block = pooled->readPtr();
  EXPECT_EQ(pooled->capacity(), 8192U);
  EXPECT_EQ(pool->getMemBuffer(100)->capacity(), 100U);
  EXPECT_EQ(pool->getMemBuffer(16385)->capacity(), 32768U);

  pooled.reset();
  EXPECT_EQ(pool->getMemBuffer(8192)->readPtr(), block);
  EXPECT_EQ(pool->getMemBuffer(100)->capacity(), 1024U);  // The idle block was given up for it.
}

TEST(StrStream, CutsAtItsCapacity) {
  kelt_pcdn::StrStream text(12);
  text << uint8_t{7} << ':' << -1 << ' ' << 0.5 << "overflow" << 1;
  EXPECT_STREQ(text.c_str(), "7:-1 0.50ov");
}

TEST(DownloadStats, PrintAndShareTheirTimelines) {
  const std::string unused = "0-0|0|4294967295|0|0|4294967295|4294967295|4294967295|null|0|0|0|0|0";
  std::string expected = "0|0|0|0";
  for (int i = 0; i < 8; ++i) expected += "|" + unused;
  std::string text;
  DownloaderStat().ToString("|", text);
  EXPECT_EQ(text, expected);

  PieceStat original;
  const PieceStat copy = original;
  original.timeline.set(PieceStat::Timeline::Mark::kHead, 12);
  EXPECT_EQ(copy.timeline.marks().at("HeadT"), "12");
}

}  // namespace
}  // namespace common
