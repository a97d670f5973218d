/*
 * Follows a Bitmap from before its Init() through failed, downloaded and requested pieces, and
 * checks which range it offers next.
 */
#include "transfer/bitmap.h"

#include <gtest/gtest.h>

#include "transfer/link_rig.h"

namespace test {
namespace {

TEST(TransferBitmap, OffersTheFirstRunNeverAskedForAndDownloadedIsFinal) {
  // Five whole pieces and seven bytes make six pieces, 0 to 5, so the 6 given to SetFailed() names
  // none.
  const P2PReqInner req(requestFor(100, 5 * kPieceSize + 7), 1);
  Bitmap bitmap(req);
  uint64_t begin = 0;
  uint64_t end = 0;
  std::vector<uint32_t> pieces;
  EXPECT_FALSE(bitmap.GetNoDownloadRange(begin, end, 6, pieces));

  bitmap.Init(req.pieceNum);
  bitmap.SetDownloaded(0);
  bitmap.SetFailed({0, 1, 6});
  EXPECT_TRUE(bitmap.IsDownloaded(0));
  EXPECT_TRUE(bitmap.IsFailed(1));

  ASSERT_TRUE(bitmap.GetNoDownloadRange(begin, end, 2, pieces));
  EXPECT_EQ(pieces, (std::vector<uint32_t>{2, 3}));
  // The end is inclusive: 99 is one less than the range's first byte, 100.
  EXPECT_EQ(std::pair(begin, end), std::pair(100 + pieceOffset(2), 99 + pieceOffset(4)));

  bitmap.SetDowning(std::exchange(pieces, {}));
  ASSERT_TRUE(bitmap.GetNoDownloadRange(begin, end, 6, pieces));
  EXPECT_EQ(std::pair(begin, end), std::pair(100 + pieceOffset(4), req.rangeEnd));
}

}  // namespace
}  // namespace test
