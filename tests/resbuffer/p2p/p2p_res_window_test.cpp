/*
 * Checks the window, the stretch of a resource that one buffer fills. CalRealWriteRange chooses
 * its bounds, markWritten records writes in the window and passes whole pieces on to the resource,
 * and the missing range tells what is still to be fetched. Offsets are those of the resource
 * throughout, even where the window begins inside a piece.
 */
#include "resbuffer/p2p/p2p_res_window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kPiece = P2PResInfo::kPieceSize;

TEST(P2PResWindow, EndsWithAWholePieceOrWithItsRange) {
  const struct {
    uint64_t start, length;
    std::optional<ByteSpan> window;
  } cases[] = {
      {1000, 52428800, ByteSpan{1000, 52428799}},
      {ByteSpan::kOpen, kPiece, ByteSpan{500, kPiece - 1}},
      {99999000, 1000, ByteSpan{99999000, 99999999}},
      {99999000, UINT64_MAX, ByteSpan{99999000, 99999999}},
      {1000, 1000, {}},
      {kPiece, 0, {}},
      {499, kPiece, {}},
      {100000000, kPiece, {}},
  };
  // From 1000, 52428800 bytes would end inside a piece, so the end falls back to the boundary at
  // 52428800. From 1000 with length 1000 it falls back to 0, which leaves no window. At the
  // range's own end nothing is cut off.
  for (const auto& c : cases) {
    EXPECT_EQ(P2PResWindow::CalRealWriteRange({500, 99999999}, c.start, c.length), c.window) << &c - cases;
  }
}

TEST(P2PResWindow, APieceIsPresentExactlyWhenAllItsBytesInsideAreWritten) {
  // In eighths of a piece, so that writes often just touch: the window begins and ends inside a piece.
  constexpr uint64_t kUnit = kPiece / 8;
  constexpr uint64_t kBase = uint64_t{5} << 30;
  constexpr uint32_t kFirst = 3, kEnd = 77;
  // A fixed seed gives the same writes on every run.
  std::minstd_rand random(1);
  for (int round = 0; round < 20; ++round) {
    P2PResInfo resource("id", "url");
    resource.updateResInfo(2 * kBase);
    P2PResWindow window({kBase + kFirst * kUnit, kBase + kEnd * kUnit - 1});
    std::vector<bool> missing(80);
    // Units outside the window are never marked missing, so an edge piece counts as whole once its
    // inner part is written.
    std::fill(missing.begin() + kFirst, missing.begin() + kEnd, true);

    while (!window.isComplete()) {
      const auto from = static_cast<uint32_t>(kFirst + random() % (kEnd - kFirst));
      const uint32_t to = std::min(kEnd, static_cast<uint32_t>(from + 1 + random() % 18));
      window.markWritten({kBase + from * kUnit, kBase + to * kUnit - 1}, resource);
      std::fill(missing.begin() + from, missing.begin() + to, false);

      for (int piece = 0; piece < 10; ++piece) {
        const bool whole = std::count(missing.begin() + piece * 8, missing.begin() + piece * 8 + 8, true) == 0;
        ASSERT_EQ(window.bitmap().testBit(piece), whole);
        // Pieces 0 and 9 reach outside the window, where nothing was written, so the resource must
        // not list them. The others get their bit even when several writes filled them.
        ASSERT_EQ(resource.bitmap().testBit(window.getStartPiece() + piece), whole && piece != 0 && piece != 9);
      }
    }
  }
}

TEST(P2PResWindow, TellsWhatIsMissingInTheResourcesOffsets) {
  P2PResInfo resource("id", "url");
  resource.updateResInfo(100 * kPiece);
  P2PResWindow window({2 * kPiece + 100, 7 * kPiece + 9});
  EXPECT_EQ(window.getHeadPieceSpan(), kPiece - 100);
  EXPECT_EQ(window.getTailPieceSpan(), 10U);
  EXPECT_EQ(window.getNextMissingRange(), window.span());

  window.markWritten({2 * kPiece + 100, 3 * kPiece - 1}, resource);
  // This fills piece 6 and the ten bytes of piece 7, so the gap shrinks from both sides to pieces
  // 3 to 5.
  window.markWritten({6 * kPiece, 7 * kPiece + 9}, resource);
  EXPECT_EQ(window.getNextMissingRange(), (ByteSpan{3 * kPiece, 6 * kPiece - 1}));
  EXPECT_EQ(window.getTailPos(), 6 * kPiece - 1);

  window.markWritten({3 * kPiece, 6 * kPiece - 1}, resource);
  EXPECT_EQ(window.getNextMissingRange(), std::nullopt);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
