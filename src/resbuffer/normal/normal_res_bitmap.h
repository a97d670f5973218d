#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "resbuffer/res_bitmap.h"

namespace kelt_pcdn::main_access {

/// The pieces of a whole-file download that are on disk.
class NormalResBitmap final : public ResBitmap {
 public:
  explicit NormalResBitmap(uint32_t bitCount) : ResBitmap("[NormalResBitmap]", bitCount) {}

  /// The pieces that follow the front in download order, `maxBits` at most.
  Window getRemainBitmap(uint32_t initOffset, uint32_t frontOffset, uint32_t maxBits) const {
    return copyWindow(orderFrom(initOffset, frontOffset), maxBits);
  }

  /// The next pieces to fetch, `max` at most and none of `busy`. A run never wraps from the last piece to the first.
  std::optional<Run> findMissingRun(uint32_t initOffset, uint32_t frontOffset, uint32_t max,
                                    const std::set<uint32_t>& busy) const {
    return findRun(orderFrom(initOffset, frontOffset), max, [&](uint32_t piece) { return busy.contains(piece); });
  }
};

}  // namespace kelt_pcdn::main_access
