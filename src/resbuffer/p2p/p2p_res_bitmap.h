#pragma once

#include <cstdint>
#include <optional>

#include "resbuffer/res_bitmap.h"

namespace kelt_pcdn::main_access {

/// The pieces that a peer-side buffer, or all the buffers of one resource, have stored.
class P2PResBitmap final : public ResBitmap {
 public:
  explicit P2PResBitmap(uint32_t bitCount) : ResBitmap("[P2PResBitmap]", bitCount) {}

  /// Both included; true when `from` lies behind `to`.
  bool isRangeSet(uint32_t from, uint32_t to) const;

  std::optional<Run> findMissingRun(uint32_t initOffset, uint32_t frontOffset) const {
    return findRun(orderFrom(initOffset, frontOffset), UINT32_MAX);
  }

  /// The pieces that follow the front, `maxBits` at most. They do not wrap from the last piece to the first.
  Window getRemainBitmap(uint32_t initOffset, uint32_t frontOffset, uint32_t maxBits) const {
    return copyWindow({orderFrom(initOffset, frontOffset).front(), Span{}}, maxBits);
  }

  /// The first of the longest.
  std::optional<Run> longestSetRun() const;
};

}  // namespace kelt_pcdn::main_access
