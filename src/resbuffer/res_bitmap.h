#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelt_pcdn::main_access {

/// Which pieces of a resource are on disk, as the index files store it: piece n is bit n % 8 of byte n / 8, least
/// significant bit first. The common part of NormalResBitmap and P2PResBitmap; its owner guards it.
///
/// Pieces are fetched in *download order*: from `initOffset` to the last piece, then from piece 0 up to `initOffset`.
/// `frontOffset` is how far that has come. The count and the tail are kept as bits are set, so that asking for them
/// after every piece costs nothing.
class ResBitmap {
 public:
  /// Consecutive pieces.
  struct Run {
    uint32_t start = 0;
    uint32_t count = 0;

    bool operator==(const Run&) const = default;
  };

  /// Some bits copied out of a bitmap, in the same encoding.
  struct Window {
    uint32_t bitCnt = 0;
    uint32_t haveCnt = 0;  ///< How many of them are set.
    std::string bits;

    bool operator==(const Window&) const = default;
  };

  static constexpr uint32_t bytesFor(uint32_t bitCount) { return bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0); }

  // On stored bytes. What lies beyond them counts as clear.
  static bool testBitBounded(std::string_view bytes, uint32_t n);
  static uint32_t countSetBounded(std::string_view bytes, uint32_t bitCount);
  /// False also when the last byte has a bit beyond `bitCount`.
  static bool isCompleteBytes(std::string_view bytes, uint32_t bitCount);
  /// Logs the numbers of the set bits, some thirty to a line, as "<label> cnt <in the line> <so far> <opening>1,5)".
  static void printBytes(std::string_view bytes, std::string_view label, std::string_view opening);

  /// Does nothing beyond the last piece.
  void setBit(uint32_t n);
  bool testBit(uint32_t n) const { return testBitBounded(bytes_, n); }
  /// Adds the pieces of a stored bitmap.
  void copyBits(std::string_view bytes);

  std::string_view bytes() const { return bytes_; }
  std::string bytesWithout(std::span<const uint32_t> pieces) const;
  uint32_t bitCount() const { return bit_count_; }
  uint32_t countSet() const { return set_count_; }
  bool isComplete() const { return set_count_ == bit_count_; }
  /// One more than the last missing piece; 0 when at most piece 0 is missing.
  uint32_t tailOffset() const { return missing_end_ > 1 ? missing_end_ : 0; }

  /// In [from, to).
  std::optional<uint32_t> findFirstMissingIn(uint32_t from, uint32_t to) const;
  /// The first missing piece from the front on, in download order; `initOffset` when there is none.
  uint32_t findFront(uint32_t initOffset, uint32_t frontOffset) const;

  void print() const { printBytes(bytes_, tag_, "bitmap ("); }

 protected:
  /// The pieces [from, to).
  struct Span {
    uint32_t from = 0;
    uint32_t to = 0;
  };
  /// Up to the end of the file, then from its beginning. Either may be empty.
  using Order = std::array<Span, 2>;

  /// `tag` names the class in the log.
  ResBitmap(const char* tag, uint32_t bitCount);
  ~ResBitmap() = default;

  /// What is left of the download order, the front included.
  Order orderFrom(uint32_t initOffset, uint32_t frontOffset) const;
  /// The first run of missing pieces that `isBusy` does not hold back, of one piece at least and else `max` at most.
  std::optional<Run> findRun(const Order& order, uint32_t max, const std::function<bool(uint32_t)>& isBusy = {}) const;
  /// The first `maxBits` pieces of `order` that follow its front.
  Window copyWindow(Order order, uint32_t maxBits) const;

 private:
  const char* tag_;
  std::string bytes_;
  uint32_t bit_count_;
  uint32_t set_count_ = 0;
  uint32_t missing_end_;  // Every piece from here on is present.
};

}  // namespace kelt_pcdn::main_access
