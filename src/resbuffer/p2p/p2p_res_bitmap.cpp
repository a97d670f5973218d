#include "resbuffer/p2p/p2p_res_bitmap.h"

namespace kelt_pcdn::main_access {

bool P2PResBitmap::isRangeSet(uint32_t from, uint32_t to) const {
  return from > to || (to < bitCount() && !findFirstMissingIn(from, to + 1));
}

std::optional<ResBitmap::Run> P2PResBitmap::longestSetRun() const {
  Run longest;
  uint32_t length = 0;
  for (uint32_t n = 0; n < bitCount(); ++n) {
    length = testBit(n) ? length + 1 : 0;
    if (length > longest.count) longest = {n + 1 - length, length};
  }
  if (longest.count == 0) return std::nullopt;
  return longest;
}

}  // namespace kelt_pcdn::main_access
