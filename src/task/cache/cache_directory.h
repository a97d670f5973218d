#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "task/cache/cache_unit.h"

namespace kelt_pcdn::main_access {

// The open blocks of one sub-cache: the only bytes that the cache ever holds. A block goes to the
// block function the moment it is complete.
class CacheDirectory {
 public:
  CacheDirectory(CacheRange window, uint32_t taskId, BlockFunction onBlock);

  // Stores bytes of one block. A write that repeats bytes or leaves a gap within a packet fails,
  // and takes with it all that the block had received.
  CacheResult Insert(CacheSlice piece, DataRecvType source);

  // Forgets what the blocks that `range` touches have received.
  void DropUnits(CacheRange range);

 private:
  void Deliver(uint64_t offset, std::string&& bytes, DataRecvType source) const;

  CacheRange window_;
  std::map<uint64_t, CacheUnit> open_blocks_;  // by block number
  uint32_t task_id_;
  BlockFunction on_block_;
};

}  // namespace kelt_pcdn::main_access
