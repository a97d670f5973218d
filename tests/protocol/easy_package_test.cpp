#include "protocol/easy_package.h"

#include <gtest/gtest.h>

#include "protocol/field_operators.h"
#include "protocol/wire_bytes.h"

namespace vex_vp2p {
namespace {

using test::frameOf;
using test::hex;

EasyPackage parsed(std::string_view payloadHex) {
  EasyPackage package(512);
  EXPECT_TRUE(package.parse(frameOf(1, hex(payloadHex))));
  return package;
}

TEST(EasyPackage, WritesEveryKindOfField) {
  EasyPackage package(512);
  package.setCmd(Command{0x1234});
  package.setSeq(0xa1a2a3a4);
  package << uint8_t{1} << uint16_t{0x0203} << int32_t{-2} << uint64_t{0x100000002} << ""
          << "hi" << RawBytes{"hi"};
  package.finish();
  EXPECT_EQ(package.bytes(), hex("02 00000031 01 01 1234 a1a2a3a4 0000"
                                 "01 0203 fffffffe 00000002 00000001 00000001 00 00000003 686900 00000002 6869 03"));
}

TEST(EasyPackage, ResetLeavesNothingOfAnEarlierFrame) {
  EasyPackage package(512);
  ASSERT_TRUE(package.parse(hex("02 00000011 ff ff ffff ffffffff ffff ff 03")));
  ASSERT_TRUE(package.scramble());
  package.reset();
  package.setCmd(Command{0x1234});
  package.finish();
  EXPECT_FALSE(package.isScrambled());
  EXPECT_EQ(package.bytes(), hex("02 00000010 01 01 1234 00000000 0000 03"));
}

TEST(EasyPackage, AFieldIsWrittenWholeOrNotAtAll) {
  EasyPackage package(512);
  ASSERT_TRUE(package.writeString(std::string(487, 'x')));
  EXPECT_FALSE(package.writeString("")) << "four of its five bytes would fit";
  EXPECT_FALSE(package.writeU64(1));
  EXPECT_TRUE(package.writeU32(1));
  EXPECT_FALSE(package.writeU8(1));
  EXPECT_EQ(package.length(), 512U);
  EXPECT_EQ(package.refusedBytes(), 5U + 8U + 1U);
}

TEST(EasyPackage, AFailedReadKeepsItsTargetAndSticks) {
  EasyPackage package = parsed("010203");
  uint32_t wide = 7;
  uint16_t narrow = 0;
  EXPECT_FALSE(package.readU32(wide)) << "the end byte is no field";
  EXPECT_TRUE(package.readU16(narrow));
  EXPECT_EQ(wide, 7U);
  EXPECT_EQ(narrow, 0x0102);
  EXPECT_TRUE(package.hasError());
}

TEST(EasyPackage, RefusesATextWithAnImpossibleLength) {
  for (const char* payload : {"00000000 41", "00000002 41", "ffffffff 41", "fffffff0 41"}) {
    SCOPED_TRACE(payload);
    EasyPackage package = parsed(payload);
    std::string text = "kept";
    uint8_t next = 0;
    package >> text >> next;
    EXPECT_TRUE(package.hasError());
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(next, 0x41);
  }
}

TEST(EasyPackage, ContainersHoldOnlyWhatTheFrameHolds) {
  std::vector<uint16_t> list;
  EasyPackage package = parsed("ffffffff 0001 0002 0003 00");
  EXPECT_TRUE((package >> list).hasError());
  EXPECT_EQ(list, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_LT(list.capacity(), 16U);

  std::map<uint32_t, int32_t> entries;
  package = parsed("00000002 00000007 ffffffff 00000007 00000002");
  EXPECT_FALSE((package >> entries).hasError());
  EXPECT_EQ(entries, (std::map<uint32_t, int32_t>{{7, -1}}));
}

TEST(EasyPackage, ParsesOnlyFramesThatFit) {
  const std::string full = frameOf(1, std::string(16, 'x'));
  const std::string tooLong = frameOf(1, std::string(17, 'x'));
  EasyPackage package(32);
  EXPECT_TRUE(package.parse(full));
  EXPECT_FALSE(package.isScrambled());
  EXPECT_TRUE(package.parse(test::scrambled(full)));
  EXPECT_TRUE(package.isScrambled());

  for (const std::string& bad :
       {std::string(), tooLong, test::scrambled(tooLong), full.substr(0, 31), full.substr(1),
        hex("02 0000000f 01 01 0001 00000000 00 03"), test::scrambled(hex("02 0000000f 01 01 0001 00000000 00 03"))}) {
    EXPECT_FALSE(package.parse(bad)) << testing::PrintToString(bad);
    EXPECT_EQ(package.bytes(), full);
  }
}

TEST(EasyPackage, ScramblesByTheModeOfItsKeys) {
  const std::string plain = hex("02 00000011 01 01 1234 00000000 0000 ff 03");
  const struct {
    ScrambleKeys keys;
    const char* packet;
  } cases[] = {
      {{5, 9}, "05 09  07 09 05 09 14 08 04 1b 31 09 05 09 05 09 05 f6 06"},  // first key on even bytes
      {{4, 5}, "04 05  07 04 05 04 14 05 04 16 31 04 05 04 05 04 05 fb 06"},  // second key on even bytes
      {{4, 6}, "04 06  00 02 02 02 13 03 03 10 36 02 02 02 02 02 02 fd 01"},  // both keys on all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet);
    EasyPackage package(plain.size());
    ASSERT_TRUE(package.parse(plain));
    ASSERT_TRUE(package.scramble(c.keys));
    EXPECT_FALSE(package.scramble());
    EXPECT_EQ(package.bytes(), hex(c.packet));
    EXPECT_EQ(EasyPackage(package).bytes(), hex(c.packet));
    ASSERT_TRUE(package.parse(hex(c.packet)));
    EXPECT_EQ(package.bytes(), plain);
  }
}

TEST(EasyPackage, ScramblesEveryLengthAlike) {
  std::string payload;
  for (int size = 0; size < 40; ++size, payload += static_cast<char>(size * 37)) {
    const std::string plain = frameOf(1, payload);
    EasyPackage package(plain.size());
    ASSERT_TRUE(package.parse(plain) && package.scramble({5, 9}));
    EXPECT_EQ(package.bytes(), test::scrambled(plain));
  }
}

TEST(ScrambleKeys, SpanFourTo127) {
  std::set<int> seen;
  for (int i = 0; i < 10000; ++i) {
    const ScrambleKeys keys = ScrambleKeys::draw();
    seen.insert({keys.first, keys.second});
  }
  EXPECT_EQ(*seen.begin(), 4);
  EXPECT_EQ(*seen.rbegin(), 127);
}

}  // namespace
}  // namespace vex_vp2p
