#include "task/entries/base_entry.h"

#include "base/log.h"
#include "engine/state/server_config.h"
#include "task/base_task.h"
#include "task/cache/cache_mgr.h"

namespace kelt_pcdn::main_access {

BaseEntry::BaseEntry(BaseTask& task)
    : task_(task),
      task_id_(task.taskId()),
      cache_(task.context().cache),
      config_(task.context().config),
      downloader_stat_(std::make_unique<common::DownloaderStat>()) {}

BaseEntry::~BaseEntry() = default;

bool BaseEntry::RequestFileSize() { return !next_ || next_->RequestFileSize(); }

bool BaseEntry::IsRangeAccepted(uint64_t /*first*/, uint64_t /*last*/, uint32_t /*code*/) { return true; }

uint32_t BaseEntry::GetRangeTimeout(uint32_t /*length*/) const { return DownRange::kUnlimited; }

CacheRange BaseEntry::GetNextDownRange(uint32_t cacheId, uint32_t maxLen) {
  if (cacheId == kNoSubCache) {
    return {};
  }
  CacheRange range = cache_.AllocRange(task_id_, cacheId, maxLen);
  if (!range.isSet()) {
    LOG_DEBUG("[task] get down range failed!!!");
  } else if (startsBlock(range.first) && isFollowedByShortTail(range)) {
    // A range that starts inside a block stays alone: its packets would straddle those of the tail's blocks.
    const CacheRange tail = cache_.AllocRange(task_id_, cacheId, maxLen);
    if (tail.isSet()) {
      range.last = tail.last;
    }
  }
  LOG_DEBUG("[task] GetNextDownRange, taskid:%u, cacheid:%u range:[%llu-%llu], entry type:%s", task_id_, cacheId,
            range.first, range.last, GetEntryType());
  return range;
}

bool BaseEntry::isFollowedByShortTail(CacheRange range) const {
  const uint64_t remaining = task_.description().rangeEnd - range.last;
  return remaining != 0 && remaining < config_.GetConfig(ConfigKey::kShortTailBytes);
}

uint32_t BaseEntry::GetOrCreateSubCache(uint64_t length) {
  if (sub_cache_id_ == kNoSubCache || cache_.IsSubCacheComplete(task_id_, sub_cache_id_)) {
    return cache_.GenSubCache(task_id_, length);
  }
  return sub_cache_id_;
}

void BaseEntry::ReleaseRange(CacheRange range) { cache_.ReleaseRange(task_id_, range.first); }

}  // namespace kelt_pcdn::main_access
