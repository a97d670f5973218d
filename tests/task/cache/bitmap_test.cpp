#include "task/cache/bitmap.h"

#include <gtest/gtest.h>

namespace kelt_pcdn {
namespace {

using Runs = std::vector<Bitmap::Run>;

TEST(BitmapTest, IsFullOnlyWhenEveryBitIsSet) {
  Bitmap bitmap(10);
  for (const uint64_t i : {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 10}) {
    bitmap.Set(i);
  }
  bitmap.Set((uint64_t{1} << 32) + 9);
  EXPECT_FALSE(bitmap.Test(10));
  EXPECT_FALSE(bitmap.IsFull());
  bitmap.Set(9);
  EXPECT_TRUE(bitmap.IsFull());
}

TEST(BitmapTest, MissingRunsLeaveOutWhatIsPresentOrAskedFor) {
  Bitmap bitmap(10);
  bitmap.Set(3);
  bitmap.Set(4);
  bitmap.Mark(8);
  EXPECT_EQ(bitmap.GetMissingRuns(0, 9), (Runs{{0, 2}, {5, 7}, {9, 9}}));
  EXPECT_EQ(bitmap.GetMissingRuns(1, 5), (Runs{{1, 2}, {5, 5}}));
  EXPECT_EQ(bitmap.GetMissingRuns(0, 10), Runs{});

  bitmap.UnmarkRange(0, 10);
  bitmap.MarkRange(0, 2);
  EXPECT_EQ(bitmap.GetMissingRuns(0, 9), (Runs{{2, 2}, {5, 9}}));
}

}  // namespace
}  // namespace kelt_pcdn
