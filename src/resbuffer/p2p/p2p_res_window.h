#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "resbuffer/p2p/byte_span.h"
#include "resbuffer/p2p/p2p_res_bitmap.h"
#include "resbuffer/p2p/p2p_res_info.h"

namespace kelt_pcdn::main_access {

/// The stretch of a resource that one peer-side buffer stores, and how much of it is on disk. The manager's lock
/// guards it.
///
/// Its pieces are the resource's, numbered from the one that holds its first byte. The first and the last may lie
/// partly outside, and count as present once their part inside is.
class P2PResWindow {
 public:
  /// Windows are filled from their first piece.
  static constexpr uint32_t kInitOffset = 0;

  /// Places a window of at most `length` bytes in `range`. Unless it reaches the range's end, it ends with a whole
  /// piece, so that it can grow. Nothing when `start` is outside the range or no byte would be left.
  static std::optional<ByteSpan> CalRealWriteRange(ByteSpan range, uint64_t start, uint64_t length);
  static uint32_t pieceNumOf(ByteSpan span) {
    return P2PResInfo::pieceOf(span.end) - P2PResInfo::pieceOf(span.start) + 1;
  }

  /// Without pieces, until a real one is assigned.
  P2PResWindow() = default;
  explicit P2PResWindow(ByteSpan span) : span_(span), bitmap_(pieceNumOf(span)) {}

  /// Moves the end further out. What is present stays so.
  void growTo(uint64_t end);
  /// Records bytes of the window as being on disk, here and in the resource.
  void markWritten(ByteSpan written, P2PResInfo& resource);

  const ByteSpan& span() const { return span_; }
  const P2PResBitmap& bitmap() const { return bitmap_; }
  uint32_t pieceNum() const { return bitmap_.bitCount(); }
  uint64_t length() const { return pieceNum() > 0 ? span_.length() : 0; }
  bool isComplete() const { return pieceNum() > 0 && bitmap_.isComplete(); }
  bool checkDataAvailable(uint64_t offset, uint64_t length) const;

  /// The resource's number for the window's first piece.
  uint32_t getStartPiece() const { return P2PResInfo::pieceOf(span_.start); }
  /// The first missing piece as of the last write; kInitOffset once none is missing.
  uint32_t frontOffset() const { return front_offset_; }
  /// Which of the pieces behind the front the resource has.
  const ResBitmap::Window& getRemainBitmapInfo() const { return remain_; }

  uint64_t getFrontPos() const { return span_.start; }
  /// The last byte of the last missing piece; the window's start when at most the first piece is missing.
  uint64_t getTailPos() const;
  uint64_t getRealCacheSize() const { return getTailPos() - getFrontPos(); }
  std::optional<ByteSpan> getNextMissingRange() const;
  // How many bytes of the first and of the last piece lie inside.
  uint64_t getHeadPieceSpan() const { return spanOf(0, 0).length(); }
  uint64_t getTailPieceSpan() const { return spanOf(indexOf(span_.end), indexOf(span_.end)).length(); }

 private:
  uint32_t indexOf(uint64_t offset) const { return P2PResInfo::pieceOf(offset) - getStartPiece(); }
  ByteSpan spanOf(uint32_t firstIndex, uint32_t lastIndex) const;

  ByteSpan joinWritten(ByteSpan written);
  void insertIdx(uint32_t index);
  void updateOffsetInfo(const P2PResInfo& resource);

  ByteSpan span_;
  P2PResBitmap bitmap_{0};
  // First byte -> last byte of each unbroken stretch on disk: a piece may arrive in several writes.
  std::map<uint64_t, uint64_t> written_;
  uint32_t front_offset_ = kInitOffset;
  ResBitmap::Window remain_;
};

}  // namespace kelt_pcdn::main_access
