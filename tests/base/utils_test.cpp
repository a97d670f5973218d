#include "base/utils.h"

#include <gtest/gtest.h>

#include "base/average_calculator.h"
#include "base/kv_parser.h"
#include "base/tokenizer.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::Utils {
namespace {

static_assert(isTimeAfter(5, 0xFFFFFFF0) && !isTimeAfter(5, 5) && common::timeReached(5, 5));
static_assert(elapsed(0xFFFFFFF0, 24, 10) == 4 && elapsed(100, 50, 1) == 0 && elapsed(0, 50, 1) == 0);
static_assert(percentRest(9, 10) == 10 && percentRest(11, 10) == 0 && percent(5, 0) == 0);

TEST(Utils, ReadsNumbersStrictlyOrLeniently) {
  const struct {
    const char* text;
    bool strict;
    uint32_t lenient;
  } cases[] = {{"42", true, 42}, {" +42 x", true, 42}, {"42x", false, 42},
               {"", false, 0},   {"-1", false, 0},     {"4294967296", false, UINT32_MAX}};
  for (const auto& c : cases) {
    uint32_t value = 1;
    EXPECT_EQ(strToU32Strict(value, c.text), c.strict) << c.text;
    EXPECT_EQ(value, c.strict ? c.lenient : 0) << c.text;
    EXPECT_EQ(strToUint32(c.text), c.lenient) << c.text;
  }
  uint64_t first = 1, last = 1, total = 1;
  EXPECT_TRUE(parseContentRange("bytes 5-9/5000000000", first, last, total));
  EXPECT_EQ(std::tuple(first, last, total), std::tuple(5U, 9U, 5000000000U));
  EXPECT_TRUE(parseRange("bytes=7-", first, last));
  EXPECT_EQ(std::tuple(first, last), std::tuple(7U, 0U));
}

TEST(Utils, EncodesAndDecodesText) {
  EXPECT_EQ(urlEncode("a b/\xFF~"), "a+b%2F%FF~");
  EXPECT_EQ(urlDecode("a+b%2F%FF%4"), "a b/\xFF%4");
  std::string bytes;
  EXPECT_TRUE(hexDecode("00fF", bytes));
  EXPECT_EQ(hexEncode(bytes), "00ff");
  EXPECT_FALSE(hexDecode("0g", bytes));
  EXPECT_EQ(ipToString(0x0201A8C0), "192.168.1.2");
}

TEST(Utils, CreatesMissingParents) {
  const test::TempDir dir;
  EXPECT_TRUE(createDirectories(dir / "a/b//c/"));
  test::writeFile(dir / "a/b/c/file", "12");
  EXPECT_EQ(getFileSize(dir / "a/b/c/file"), 2);
  EXPECT_FALSE(createDirectories(dir / "a/b/c/file/below"));
}

TEST(KvParser, KeepsWholePairsAndFallsBack) {
  KvParser options;
  EXPECT_FALSE(options.parse("", "|", "::"));
  ASSERT_TRUE(options.parse("a::0|a::1|b::x|c|d::1::2", "|", "::"));
  uint32_t value = 0;
  EXPECT_TRUE(options.getInt("a", value, 7) && value == 1);
  EXPECT_TRUE(!options.getInt("b", value, 7) && value == 7);
  EXPECT_TRUE(options.getInt("d", value, 8) && value == 8);
}

TEST(Tokenizer, KeepsQuotedAndBracketedTextTogether) {
  Tokenizer tokens(R"( a="b;c"; <d e>;;f)", ";", {'=', '<', '>'});
  std::string joined;
  while (const auto token = tokens.next()) joined.append(*token).append("|");
  EXPECT_EQ(joined, "a|=|b;c|d e|f|");
}

TEST(AverageCalculator, SlidesAndShrinks) {
  AverageCalculator window(3);
  EXPECT_EQ(window.average(9), 9U);
  for (const uint32_t value : {1, 2, 3, 4}) window.add(value, value * 100);
  EXPECT_EQ(window.getSum(), 9U);
  uint32_t count = 0;
  EXPECT_EQ(window.recentAverage(450, 150, count), 3U);
  EXPECT_EQ(count, 2U);

  window.setMaxCount(1);
  window.add(10, 500);
  EXPECT_EQ(window.average(0), 10U);
}

}  // namespace
}  // namespace kelt_pcdn::Utils
