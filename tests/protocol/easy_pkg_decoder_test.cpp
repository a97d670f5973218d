#include "protocol/easy_pkg_decoder.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"

namespace kelt_pcdn::main_access {
namespace {

using test::frameOf;
using Frames = std::vector<std::string>;

void feed(EasyPkgDecoder& decoder, std::string_view bytes, Frames& frames) {
  decoder.append(bytes);
  while (const auto package = decoder.next()) frames.emplace_back(package->bytes());
}

TEST(EasyPkgDecoder, FindsTheSameFramesHoweverTheStreamIsCut) {
  const Frames sent = {frameOf(1), frameOf(2, "scrambled"), frameOf(3, std::string(9000, '\x03')), frameOf(4)};
  const std::string stream = sent[0] + test::scrambled(sent[1]) + sent[2] + test::scrambled(sent[3]);
  for (const size_t step : {1, 7, 16, 17, 4096, 10000}) {
    EasyPkgDecoder decoder;
    Frames frames;
    for (size_t at = 0; at < stream.size(); at += step) {
      feed(decoder, stream.substr(at, step), frames);
      ASSERT_FALSE(decoder.sawGarbage());
    }
    EXPECT_EQ(frames, sent) << step;
    EXPECT_EQ(decoder.pendingBytes(), 0U);
  }
}

TEST(EasyPkgDecoder, ReportsGarbageAtOnceAfterTheFramesBeforeIt) {
  const std::string hugeHead = frameOf(1, std::string(EasyPkgDecoder::kMaxFrameLength, 'x')).substr(0, 20);
  const std::string noEndByte = frameOf(1, "xx").substr(0, 17) + 'x';
  for (const std::string& garbage : {std::string(18, 'x'), hugeHead, test::scrambled(hugeHead), noEndByte}) {
    EasyPkgDecoder decoder;
    Frames frames;
    feed(decoder, frameOf(1) + garbage, frames);
    EXPECT_EQ(frames, Frames{frameOf(1)});
    EXPECT_TRUE(decoder.sawGarbage());
    EXPECT_EQ(decoder.pendingBytes(), 0U);
  }
}

TEST(EasyPkgDecoder, ClearDropsTheOldConnectionButNotTheFrameInHand) {
  EasyPkgDecoder decoder;
  decoder.append(frameOf(1, "kept") + frameOf(2).substr(0, 9));
  const auto package = decoder.next();
  decoder.clear();
  Frames frames;
  feed(decoder, frameOf(3), frames);
  EXPECT_EQ(frames, Frames{frameOf(3)});
  EXPECT_EQ(package.value().bytes(), frameOf(1, "kept"));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
