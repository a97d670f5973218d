/*
 * Checks how a resource settles its size and turns written byte ranges into bits for whole pieces.
 * The size has to be set first, because it fixes the number of pieces and the length of the last
 * one.
 */
#include "resbuffer/p2p/p2p_res_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelt_pcdn::main_access {
namespace {

TEST(P2PResInfo, KeepsItsFirstSizeAndNeverForgetsAnother) {
  P2PResInfo info("id", "url");
  EXPECT_EQ(info.updateResInfo(0), ResStatus::kSizeUnknown);
  EXPECT_EQ(info.updateResInfo(UINT64_MAX), ResStatus::kSizeUnknown);
  EXPECT_EQ(info.updateResInfo(65537), ResStatus::kSizeKnown);
  EXPECT_EQ(info.updateResInfo(65537), ResStatus::kSizeKnown);
  EXPECT_EQ(info.updateResInfo(70000), ResStatus::kModified);
  // Even the first size no longer helps once a different one was seen.
  EXPECT_EQ(info.updateResInfo(65537), ResStatus::kModified);
  EXPECT_EQ(info.totalSize(), 65537U);
  EXPECT_EQ(info.bitmap().bitCount(), 3U);
}

TEST(P2PResInfo, OneWriteSetsThePiecesItCoversAndSeveralMayAddUp) {
  const struct {
    std::vector<ByteSpan> writes;
    char bits;
    std::optional<ByteSpan> longest;
    int addedUp;  // The piece whose parts make it whole.
  } cases[] = {
      {{{0, 99999}}, 0b1111, ByteSpan{0, 99999}, -1},
      {{{0, 32767}, {65536, 99999}}, 0b1101, ByteSpan{65536, 99999}, -1},
      {{{0, 32767}, {65536, 98303}}, 0b0101, ByteSpan{0, 32767}, -1},
      {{{0, 100000}, {5, 4}}, 0, {}, -1},
      {{{100, 40000}, {40001, 65535}}, 0, {}, 1},
      {{{0, 100}, {200, 32767}}, 0, {}, -1},
      {{{99000, 99999}, {98304, 99500}}, 0, {}, 3},
  };
  // With 100000 bytes, piece 3 is 98304 to 99999. Writes 100 to 40000 and 40001 to 65535 fill
  // piece 1 only together: isPieceComplete reports it, yet its bit stays clear. Of two equally
  // long ranges the first wins, and a range that passes the last byte or runs backwards changes
  // nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    P2PResInfo info("id", "url");
    info.updateResInfo(100000);
    for (const ByteSpan& write : c.writes) info.updateWriteRange(write);
    EXPECT_EQ(info.bitmap().bytes()[0], c.bits);
    EXPECT_EQ(info.longestCompleteRange(), c.longest);
    for (int piece = 0; piece < 5; ++piece) EXPECT_EQ(info.isPieceComplete(piece), piece == c.addedUp);
  }
}

TEST(P2PResInfo, AMaskCountsFromTheFirstPieceOfTheRange) {
  P2PResInfo info("id", "url");
  info.updateResInfo(200000);
  P2PResBitmap mask(2);
  mask.setBit(1);
  // The range covers pieces 1 to 3. Mask bit 1 means piece 2, bit value 0x04; piece 3 lies beyond
  // the mask and stays unset.
  info.updateWriteRange({32768, 131071}, &mask);
  EXPECT_EQ(info.bitmap().bytes(), "\x04");
}

}  // namespace
}  // namespace kelt_pcdn::main_access
