#pragma once

#include <cstdint>
#include <span>

#include "task/cache/cache_slice.h"

namespace kelt_pcdn::main_access {

// One packet's worth of an open block. It is filled strictly in order, so a cursor says all there
// is to say about which of its bytes have arrived.
class CachePkt {
 public:
  CachePkt() = default;
  // `storage` belongs to the block and stands for the bytes from offset `first` on.
  CachePkt(uint64_t first, std::span<char> storage) : cursor_(first), room_(storage) {}

  CacheResult Write(CacheSlice part);
  bool IsComplete() const { return room_.empty(); }
  uint64_t Remaining() const { return room_.size(); }

 private:
  uint64_t cursor_ = 0;   // the next offset expected
  std::span<char> room_;  // the storage from the cursor on
};

}  // namespace kelt_pcdn::main_access
