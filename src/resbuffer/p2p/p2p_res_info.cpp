/*
 * Keeps the agreed size of one resource and notes which of its bytes have been written.
 * updateResInfo() has to accept a size first, since that sizes the bitmap and lets
 * updateWriteRange() record anything. Whole pieces go into the bitmap, while bytes that cover a
 * piece in part are kept per piece, for isPieceComplete() to add up.
 */
#include "resbuffer/p2p/p2p_res_info.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/url.h"

namespace kelt_pcdn::main_access {

namespace {

// Pieces are counted in 32 bits.
constexpr uint64_t kMaxSize = uint64_t{UINT32_MAX} * P2PResInfo::kPieceSize;

}  // namespace

P2PResInfo::P2PResInfo(std::string resid, std::string resUrl) : resid_(std::move(resid)), res_url_(std::move(resUrl)) {
  LOG_INFO("[P2PResInfo] P2PResInfo resid: %s, res_url: %s", resid_, maskUrl(res_url_));
}

ResStatus P2PResInfo::updateResInfo(uint64_t size) {
  if (size == 0) {
    LOG_ERROR("File size can't be 0!");
  } else if (total_size_ != 0 && total_size_ != size) {
    LOG_ERROR("Inconsitenct res total size: old: %llu new: %llu", total_size_, size);
    status_ = ResStatus::kModified;
  } else if (size > kMaxSize) {
    LOG_ERROR("File size %llu is too large", size);
  } else if (total_size_ == 0) {
    total_size_ = size;
    // The last byte decides the count: 32768 bytes need 0 + 1 = 1 piece, 32769 bytes need 2.
    bitmap_ = P2PResBitmap(pieceOf(size - 1) + 1);
    status_ = ResStatus::kSizeKnown;
  }
  return status_;
}

void P2PResInfo::updateWriteRange(ByteSpan written, const P2PResBitmap* mask) {
  // The status is tested first: with a size of 0, the end of wholeSpan() would wrap round to the
  // highest 64-bit number.
  if (status_ != ResStatus::kSizeKnown || written.start > written.end || !wholeSpan().contains(written)) return;

  const uint32_t first = pieceOf(written.start);
  for (uint32_t piece = first; piece <= pieceOf(written.end); ++piece) {
    if (mask != nullptr && !mask->testBit(piece - first)) continue;
    const ByteSpan whole = pieceSpan(piece);
    if (written.contains(whole)) {
      setPieceDone(piece);
    } else {
      const ByteSpan part = written.clippedTo(whole);
      partial_ranges_[piece].try_emplace(static_cast<uint32_t>(part.start - whole.start),
                                         static_cast<uint32_t>(part.end - whole.start));
    }
  }
}

bool P2PResInfo::isPieceComplete(uint32_t piece) const {
  const auto parts = partial_ranges_.find(piece);
  if (parts == partial_ranges_.end()) return false;

  uint32_t covered = 0;
  // The map runs by first byte, so `covered` is the next byte needed: 0-99 makes it 100, and a
  // part from 101 would leave a gap.
  for (const auto& [from, to] : parts->second) {
    if (from > covered) return false;
    covered = std::max(covered, to + 1);
  }
  return covered >= pieceSpan(piece).length();
}

std::optional<ByteSpan> P2PResInfo::longestCompleteRange() const {
  const auto run = bitmap_.longestSetRun();
  if (!run) return std::nullopt;
  return spanOf(run->start, run->start + run->count - 1).clippedTo(wholeSpan());
}

}  // namespace kelt_pcdn::main_access
