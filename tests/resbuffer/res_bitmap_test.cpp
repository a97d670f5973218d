#include <gtest/gtest.h>

#include "resbuffer/normal/normal_res_bitmap.h"
#include "support/log_capture.h"

namespace kelt_pcdn::main_access {
namespace {

using Pieces = ResBitmap::Run;

// A piece to a character: 'x' is present.
NormalResBitmap bitmapOf(std::string_view picture) {
  NormalResBitmap bitmap(static_cast<uint32_t>(picture.size()));
  for (uint32_t n = 0; n < picture.size(); ++n) {
    if (picture[n] == 'x') bitmap.setBit(n);
  }
  return bitmap;
}

TEST(ResBitmap, CountsEachPieceOnceLeastSignificantBitFirst) {
  NormalResBitmap bitmap = bitmapOf("xx......x...x");
  bitmap.setBit(1);
  bitmap.setBit(13);
  EXPECT_EQ(bitmap.bytes(), "\x03\x11");
  EXPECT_EQ(bitmap.countSet(), 4U);
  EXPECT_EQ(bitmap.tailOffset(), 12U);

  bitmap.copyBits("\xFF\xFF\xFF");
  EXPECT_EQ(bitmap.bytes(), "\xFF\x1F");
  EXPECT_TRUE(bitmap.isComplete());
  EXPECT_EQ(bitmapOf(".xx").tailOffset(), 0U);
}

TEST(ResBitmap, StoredBytesAreCompleteWithExactlyTheirBits) {
  EXPECT_TRUE(ResBitmap::isCompleteBytes("\xFF\x1F", 13));
  EXPECT_TRUE(ResBitmap::isCompleteBytes("\xFF", 8));
  EXPECT_TRUE(ResBitmap::isCompleteBytes("", 0));
  for (const char* bytes : {"\xFF\x3F", "\xFF\x0F", "\xFE\x1F", "\xFF"}) {
    EXPECT_FALSE(ResBitmap::isCompleteBytes(bytes, 13));
  }
}

TEST(ResBitmap, SearchesInDownloadOrder) {
  const struct {
    std::string_view picture;
    uint32_t init, front;
    std::set<uint32_t> busy;
    uint32_t firstMissing;
    std::optional<Pieces> run;  // Of at most 4 pieces.
  } cases[] = {
      {"..........", 5, 5, {}, 5, Pieces{5, 4}},      //
      {".....xxx..", 5, 5, {}, 8, Pieces{8, 2}},      // Does not wrap.
      {"xxx..xxxxx", 5, 5, {}, 3, Pieces{3, 2}},      //
      {"xxx.......", 5, 3, {}, 3, Pieces{3, 2}},      // Ends where the download began.
      {".......x..", 5, 5, {}, 5, Pieces{5, 2}},      //
      {"..........", 5, 5, {5, 8}, 5, Pieces{6, 2}},  //
      {"x.xxxxxxx.", 5, 9, {9}, 9, Pieces{1, 1}},     //
      {"xxxxxxxxxx", 5, 7, {}, 5, std::nullopt},      //
      {"", 0, 0, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    const NormalResBitmap bitmap = bitmapOf(c.picture);
    EXPECT_EQ(bitmap.findFront(c.init, c.front), c.firstMissing);
    EXPECT_EQ(bitmap.findMissingRun(c.init, c.front, 4, c.busy), c.run);
  }
}

TEST(ResBitmap, TheWindowFollowsTheFrontAroundTheEnd) {
  const NormalResBitmap bitmap = bitmapOf("x..x.x....x.");
  EXPECT_EQ(bitmap.getRemainBitmap(6, 7, 64), (ResBitmap::Window{10, 4, "\x94\x02"}));
  EXPECT_EQ(bitmap.getRemainBitmap(6, 7, 5), (ResBitmap::Window{5, 2, "\x14"}));
  EXPECT_EQ(bitmap.getRemainBitmap(6, 2, 64), (ResBitmap::Window{3, 2, "\x05"}));
  EXPECT_EQ(bitmap.getRemainBitmap(0, 11, 64), ResBitmap::Window{});
}

TEST(ResBitmap, PrintsWholeBytesToALine) {
  const test::LogCapture capture(LogLevel::kDebug);
  bitmapOf(std::string(40, 'x')).print();
  const std::string log = capture.finish();
  EXPECT_NE(log.find("[NormalResBitmap] cnt 32 32 bitmap (0,1,2,"), std::string::npos);
  EXPECT_NE(log.find("[NormalResBitmap] cnt 8 40 bitmap (32,33,34,35,36,37,38,39)"), std::string::npos);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
