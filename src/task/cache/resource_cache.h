#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "task/cache/bitmap.h"
#include "task/cache/cache_directory.h"
#include "task/cache/cache_types.h"

namespace kelt_pcdn::main_access {

// One sub-cache: a contiguous window of a task's bytes. It hands out ranges to fetch, knows which
// blocks are present or asked for, and turns received bytes into blocks, each exactly once and in
// the order in which they complete. Lives on "pcdn_main".
class ResourceCache {
 public:
  ResourceCache(CacheRange window, uint32_t taskId, BlockFunction onBlock);

  // Skips the blocks that are present, and drops bytes behind the window that fall in its last
  // block. Every byte is counted, stored or not, until the sub-cache is complete.
  CacheResult WriteData(uint64_t offset, std::string_view bytes, DataRecvType source);
  bool IsComplete() const { return blocks_.IsFull(); }
  bool IsRangeComplete(CacheRange range) const;

  // The next range that nobody has been given yet (see CacheRange::requestFront), if any.
  CacheRange AllocRange(uint32_t maxBytes);
  // Likewise the first range that was handed out once and is now neither present nor asked for.
  CacheRange GetAbandonedRange(uint32_t maxBytes);
  // Hands out everything from `offset` on again; answers how far that moved the front back.
  uint64_t ReleaseFrom(uint64_t offset);
  // The KiB handed out and not yet complete: what this sub-cache holds of the manager's budget.
  uint32_t GetGrantedKb() const { return granted_kb_; }

  // These ignore a range that does not lie within the window.
  void MarkRequesting(CacheRange range);
  void UnmarkRequesting(CacheRange range);
  void DropBuffered(CacheRange range);

  // The parts of `range` that are neither present nor asked for. What they had received is
  // dropped, since they are about to be fetched from their first byte again.
  std::vector<CacheRange> GetMissingRanges(CacheRange range);

  const PerSource<uint64_t>& GetBytes() const { return bytes_; }
  // Bytes per second since the sub-cache was cut, and since the previous GetRecentSpeed.
  uint32_t GetAvgSpeed(DataRecvType source) const;
  uint32_t GetRecentSpeed(DataRecvType source);

  CacheRange GetRange() const { return window_; }

 private:
  struct SpeedSample {
    uint64_t bytes = 0;
    uint32_t stamp = 0;
  };

  uint64_t bitOf(uint64_t offset) const { return blockOf(offset) - blockOf(window_.first); }
  void countReceived(DataRecvType source, uint64_t length);
  void returnGrant(uint64_t bytes);

  CacheRange window_;
  Bitmap blocks_;
  CacheDirectory directory_;
  uint64_t alloc_front_;
  uint32_t granted_kb_ = 0;
  uint32_t created_at_;
  PerSource<uint64_t> bytes_;
  PerSource<SpeedSample> samples_;
};

}  // namespace kelt_pcdn::main_access
