/*
 * Places a window on a resource and works out from raw writes which of its pieces are complete. A
 * write is joined with the stretches already on disk, the pieces it completes are set in the
 * window's bitmap, and the bytes are passed on to the resource. The front and the view behind it
 * come last, because they are read from those two bitmaps. The queries use these results and
 * change nothing.
 */
#include "resbuffer/p2p/p2p_res_window.h"

#include <algorithm>
#include <iterator>

#include "base/log.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kRemainPieces = 64;

}  // namespace

std::optional<ByteSpan> P2PResWindow::CalRealWriteRange(ByteSpan range, uint64_t start, uint64_t length) {
  if (start == ByteSpan::kOpen) start = range.start;
  if (!range.holds(start, 1)) return std::nullopt;
  // Compared by subtraction, as start + length could overflow.
  if (length > range.end - start) return ByteSpan{start, range.end};

  // From 10000 with 50000 bytes, 60000 is cut to 32768 and the window is 10000-32767. With 20000
  // bytes the cut gives 0, which leaves nothing.
  const uint64_t boundary = (start + length) / P2PResInfo::kPieceSize * P2PResInfo::kPieceSize;
  if (boundary <= start) {
    LOG_ERROR("[P2PResBuffer] P2PResBuffer CalRealWriteRange failed, write_len = 0");
    return std::nullopt;
  }
  return ByteSpan{start, boundary - 1};
}

void P2PResWindow::growTo(uint64_t end) {
  span_.end = end;
  P2PResBitmap grown(pieceNumOf(span_));
  grown.copyBits(bitmap_.bytes());
  bitmap_ = grown;
}

void P2PResWindow::markWritten(ByteSpan written, P2PResInfo& resource) {
  const uint32_t first = indexOf(written.start);
  const uint32_t last = indexOf(written.end);
  // Neighbours written earlier count too: 0-9999 and then 10000-32767 complete piece 0. The cut
  // keeps the work to the pieces that this write touches.
  const ByteSpan unbroken = joinWritten(written).clippedTo(spanOf(first, last));
  for (uint32_t index = first; index <= last; ++index) {
    if (unbroken.contains(spanOf(index, index))) insertIdx(index);
  }
  resource.updateWriteRange(unbroken);
  updateOffsetInfo(resource);
}

// Answers the stretch that the bytes have become a part of.
ByteSpan P2PResWindow::joinWritten(ByteSpan written) {
  auto stretch = written_.upper_bound(written.start);
  // Stored stretches never touch each other, so at most one in front can join. With 0-99 and
  // 200-299 on disk, 100-199 steps back to 0-99 and ends up as 0-299.
  if (stretch != written_.begin() && std::prev(stretch)->second + 1 >= written.start) --stretch;
  while (stretch != written_.end() && stretch->first <= written.end + 1) {
    written = {std::min(written.start, stretch->first), std::max(written.end, stretch->second)};
    stretch = written_.erase(stretch);
  }
  written_.emplace_hint(stretch, written.start, written.end);
  return written;
}

void P2PResWindow::insertIdx(uint32_t index) {
  bitmap_.setBit(index);
  LOG_DEBUG("[ResBuffer]insertidex:%u", index);
}

void P2PResWindow::updateOffsetInfo(const P2PResInfo& resource) {
  front_offset_ = bitmap_.findFront(kInitOffset, front_offset_);
  // With 10 pieces and the front at 3, 6 pieces lie behind it.
  const uint32_t behindFront = isComplete() ? 0 : pieceNum() - front_offset_ - 1;
  remain_ = resource.bitmap().getRemainBitmap(getStartPiece() + kInitOffset, getStartPiece() + front_offset_,
                                              std::min(behindFront, kRemainPieces));
  LOG_DEBUG("[P2PResBuffer] P2PResBuffer update, init %u front: %u, complete %u", kInitOffset, front_offset_,
            isComplete());
}

bool P2PResWindow::checkDataAvailable(uint64_t offset, uint64_t length) const {
  if (pieceNum() == 0) return false;
  if (!span_.holds(offset, length)) {
    LOG_INFO("");
    return false;
  }
  return bitmap_.isRangeSet(indexOf(offset), indexOf(offset + length - 1));
}

uint64_t P2PResWindow::getTailPos() const {
  const uint32_t tail = bitmap_.tailOffset();
  return tail == 0 ? span_.start : spanOf(0, tail - 1).end;
}

std::optional<ByteSpan> P2PResWindow::getNextMissingRange() const {
  const auto run = bitmap_.findMissingRun(kInitOffset, front_offset_);
  if (!run) return std::nullopt;
  return spanOf(run->start, run->start + run->count - 1);
}

ByteSpan P2PResWindow::spanOf(uint32_t firstIndex, uint32_t lastIndex) const {
  return P2PResInfo::spanOf(getStartPiece() + firstIndex, getStartPiece() + lastIndex).clippedTo(span_);
}

}  // namespace kelt_pcdn::main_access
