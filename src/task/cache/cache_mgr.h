#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "task/cache/cache_types.h"
#include "task/cache/resource_cache.h"

namespace kelt_pcdn::main_access {

class ServerConfig;
class StatsRegistry;

// `value` moved to a multiple of `align` within [low, high]: down if that is possible, else up.
// kNoOffset when there is no such multiple, or when `value` itself lies outside.
uint64_t alignOffset(uint64_t low, uint64_t high, uint64_t align, uint64_t value);

// The engine's one range cache. Each task has a window of bytes to deliver, which is cut into
// sub-caches one after the other, so that the state of a download stays small however long it is.
// Entries ask here what to fetch next; tasks write what arrives and get completed blocks back.
// Lives on "pcdn_main".
//
// A `hint` is the id of the sub-cache that probably holds the offset, or kNoSubCache.
class CacheMgr {
 public:
  static constexpr uint32_t kDefaultBudgetKb = 31457280;

  // `budgetKb` bounds the bytes that are allocated and not yet complete, over all tasks.
  CacheMgr(uint32_t budgetKb, const ServerConfig& config, StatsRegistry& stats,
           std::function<size_t()> callbackQueueLen);

  // Opens the window of `cacheLen` bytes at `offset`. With `createRandomOffset` a long window is
  // fetched from an aligned offset inside it to its end, and then from its head, which is also
  // where it begins when it holds no aligned offset. False when the task has a window already.
  bool CreateCache(uint32_t taskId, uint64_t cacheLen, uint64_t offset, BlockFunction onBlock, bool createRandomOffset);
  void DeleteCache(uint32_t taskId);
  // Where fetching starts; UINT32_MAX for a task without a window.
  uint64_t GetRandomOffset(uint32_t taskId) const;
  // Keeps a value of the caller's with the window; false when there is none.
  bool SetTaskValue(uint32_t taskId, uint64_t value);

  // Forgets the complete sub-caches and cuts the next one, of about `cacheLen` bytes but at least
  // a block. Answers its id, or kNoSubCache when the whole window has been cut.
  uint32_t GenSubCache(uint32_t taskId, uint64_t cacheLen);
  CacheRange GetSubCacheRange(uint32_t taskId, uint32_t cacheId) const;

  // Calls the task's block function for each block that these bytes complete.
  CacheResult WriteData(uint32_t taskId, uint64_t offset, std::string_view bytes, uint32_t hint, DataRecvType source);

  // Planning; ResourceCache has the details. A range is at least a block, or the rest of one.
  CacheRange AllocRange(uint32_t taskId, uint32_t cacheId, uint32_t maxLen);
  CacheRange GetAbandonedRange(uint32_t taskId, uint32_t cacheId, uint32_t maxLen);
  // Answers the budget afterwards, or UINT32_MAX when no sub-cache holds the offset.
  uint32_t ReleaseRange(uint32_t taskId, uint64_t offset);
  void MarkRequesting(uint32_t taskId, CacheRange range, uint32_t hint = kNoSubCache);
  void UnmarkRequesting(uint32_t taskId, CacheRange range, uint32_t hint = kNoSubCache);
  void DropBufferedData(uint32_t taskId, CacheRange range, uint32_t hint = kNoSubCache);
  std::vector<CacheRange> GetMissingRanges(uint32_t taskId, CacheRange range);
  // Those of the oldest sub-cache that is not complete.
  std::vector<CacheRange> GetFirstMissingRanges(uint32_t taskId);
  // Joins the first ranges of the set while they are adjacent, start on a block, share a
  // sub-cache, and `limit` bytes are not used up.
  void tryMergeRangeSet(uint32_t taskId, std::set<CacheRange>& ranges, uint32_t limit) const;

  // For a range or id that the cache handed out. A sub-cache is only ever forgotten when complete,
  // so these two answer true for one that is gone.
  bool IsRangeComplete(uint32_t taskId, CacheRange range) const;
  bool IsSubCacheComplete(uint32_t taskId, uint32_t cacheId) const;
  bool IsCacheComplete(uint32_t taskId) const;

  // Every byte written since the window was opened.
  uint64_t GetDownloadedBytes(uint32_t taskId, DataRecvType source) const;
  // Bytes per second, summed over the sub-caches that the task has now.
  uint32_t GetAvgSpeed(uint32_t taskId, DataRecvType source) const;
  uint32_t GetRecentSpeed(uint32_t taskId, DataRecvType source);

  // Whether that many events or more are waiting for the host.
  bool IsWriteQueueTooBig(uint32_t threshold) const { return callback_queue_len_() >= threshold; }

  // In KiB: a window up to this long is always fetched from its head.
  uint32_t getMinCacheLen() const;

 private:
  struct CacheTaskInfo {
    CacheRange window;
    uint64_t left = 0;          // bytes of the window that no sub-cache has had yet
    uint64_t randomOffset = 0;  // where the first sub-cache starts
    uint64_t frontOffset = 0;   // where the next one starts
    uint64_t spareValue = 0;
    uint32_t nextSubCacheId = 0;
    BlockFunction onBlock;
    std::map<uint32_t, ResourceCache> subCaches;
    PerSource<uint64_t> erasedBytes;  // written to sub-caches that are gone
  };

  const CacheTaskInfo* findTask(uint32_t taskId) const;
  CacheTaskInfo* findTask(uint32_t taskId);
  const ResourceCache* subCacheById(uint32_t taskId, uint32_t cacheId) const;
  ResourceCache* subCacheById(uint32_t taskId, uint32_t cacheId);
  const ResourceCache* subCacheAt(uint32_t taskId, uint64_t offset, uint32_t hint = kNoSubCache) const;
  ResourceCache* subCacheAt(uint32_t taskId, uint64_t offset, uint32_t hint = kNoSubCache);

  uint64_t chooseRandomOffset(CacheRange window) const;
  CacheRange cutNextRange(CacheTaskInfo& task, uint64_t cacheLen) const;
  void eraseCompleteSubCaches(CacheTaskInfo& task);
  void recordWindow(uint32_t taskId, const CacheTaskInfo& task, bool createRandomOffset);
  template <typename Change>
  auto withBudget(ResourceCache& subCache, Change change);

  uint64_t minCacheBytes() const { return uint64_t{getMinCacheLen()} * 1024; }
  uint32_t getAlignSize() const;
  uint32_t getSubCacheAlign() const;

  // What is left. With the grants of all sub-caches it always adds up to the starting value.
  uint32_t budget_kb_;
  const ServerConfig& config_;
  StatsRegistry& stats_;
  std::function<size_t()> callback_queue_len_;
  std::unordered_map<uint32_t, CacheTaskInfo> tasks_;
};

}  // namespace kelt_pcdn::main_access
