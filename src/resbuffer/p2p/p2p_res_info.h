#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "resbuffer/p2p/byte_span.h"
#include "resbuffer/p2p/p2p_res_bitmap.h"

namespace kelt_pcdn::main_access {

enum class ResStatus : uint32_t {
  kSizeUnknown = 0,
  kSizeKnown = 1,
  kModified = 2,  ///< Another size was reported later. There is no way back.
};

/// What all the peer-side buffers of one resource share: its size, and which of its bytes any of them has written.
/// The manager's lock guards it.
class P2PResInfo {
 public:
  static constexpr uint32_t kPieceSize = 32768;

  static uint32_t pieceOf(uint64_t offset) { return static_cast<uint32_t>(offset / kPieceSize); }
  /// The bytes of the pieces from `first` to `last`, as if the resource went on for ever.
  static ByteSpan spanOf(uint32_t first, uint32_t last) {
    return {uint64_t{first} * kPieceSize, (uint64_t{last} + 1) * kPieceSize - 1};
  }

  P2PResInfo(std::string resid, std::string resUrl);

  /// Keeps the first size, and answers the status that this one leaves.
  ResStatus updateResInfo(uint64_t size);

  /// Records bytes as written. With a mask, only those in its pieces; its bit 0 is the piece of `written.start`.
  /// Bytes that are not all inside the resource are ignored.
  void updateWriteRange(ByteSpan written, const P2PResBitmap* mask = nullptr);
  void setPieceDone(uint32_t piece) { bitmap_.setBit(piece); }

  /// Whether the parts recorded for a piece add up to all of it.
  bool isPieceComplete(uint32_t piece) const;
  std::optional<ByteSpan> longestCompleteRange() const;

  const std::string& resid() const { return resid_; }
  const std::string& resUrl() const { return res_url_; }
  ResStatus status() const { return status_; }
  // Both empty while the size is unknown.
  uint64_t totalSize() const { return total_size_; }
  const P2PResBitmap& bitmap() const { return bitmap_; }

 private:
  ByteSpan wholeSpan() const { return {0, total_size_ - 1}; }
  ByteSpan pieceSpan(uint32_t piece) const { return spanOf(piece, piece).clippedTo(wholeSpan()); }

  const std::string resid_;
  const std::string res_url_;
  uint64_t total_size_ = 0;
  ResStatus status_ = ResStatus::kSizeUnknown;
  P2PResBitmap bitmap_{0};
  // Piece -> first byte -> last byte, both counted from the piece's beginning.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> partial_ranges_;
};

}  // namespace kelt_pcdn::main_access
