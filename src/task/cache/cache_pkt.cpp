#include "task/cache/cache_pkt.h"

namespace kelt_pcdn::main_access {

CacheResult CachePkt::Write(CacheSlice part) {
  if (IsComplete()) {
    return CacheResult::kCompleted;
  }
  if (part.empty()) {
    return CacheResult::kEmptyPart;
  }
  if (part.first < cursor_) {
    return CacheResult::kPartBeforeCursor;
  }
  const bool fits = part.range().last - cursor_ < Remaining();
  if (part.first > cursor_) {
    return fits ? CacheResult::kPartAfterCursor : CacheResult::kPartOutsidePacket;
  }
  if (!fits) {
    return CacheResult::kPartTooLong;
  }
  const size_t copied = part.bytes.copy(room_.data(), room_.size());
  cursor_ += copied;
  room_ = room_.subspan(copied);
  return IsComplete() ? CacheResult::kCompleted : CacheResult::kStored;
}

}  // namespace kelt_pcdn::main_access
