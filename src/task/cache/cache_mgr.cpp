/*
 * Cuts the byte window of each task into sub-caches, routes writes and planning calls to the
 * sub-cache concerned, and keeps one budget over all tasks. CreateCache has to come first;
 * GenSubCache then cuts the next stretch on demand and drops finished sub-caches, folding their
 * byte counts into the task. Writes, allocations and releases go through withBudget, while
 * deleting a task or dropping a sub-cache gives the grant back directly. The private lookups
 * answer null for an unknown task, id or offset, and their callers turn that into a default
 * answer.
 */
#include "task/cache/cache_mgr.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/log.h"
#include "engine/state/config_bounds.h"
#include "engine/state/server_config.h"
#include "platform/random.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {

// Rounds down first and goes up one step only if that falls below `low`. With low 5, high 20 and
// align 8, value 18 gives 16, while value 6 rounds down to 0 and so gives 8. `align` is a divisor
// and must not be zero.
uint64_t alignOffset(uint64_t low, uint64_t high, uint64_t align, uint64_t value) {
  if (value < low || value > high) {
    return kNoOffset;
  }
  const uint64_t below = value - value % align;
  if (below >= low) {
    return below;
  }
  // `below` is less than `low` here, so the subtraction cannot wrap, whereas adding first could
  // near the top of the range. The stepped-up offset is greater than `value`, so it also satisfies
  // `low`.
  return high - below >= align ? below + align : kNoOffset;
}

CacheMgr::CacheMgr(uint32_t budgetKb, const ServerConfig& config, StatsRegistry& stats,
                   std::function<size_t()> callbackQueueLen)
    : budget_kb_(budgetKb), config_(config), stats_(stats), callback_queue_len_(std::move(callbackQueueLen)) {}

// Runs a change of a sub-cache and moves the budget by as much as that moved its grant.
template <typename Change>
auto CacheMgr::withBudget(ResourceCache& subCache, Change change) {
  // The sub-cache must outlive the change, as its grant is read again afterwards. The change has
  // to return a value, because a void result could not be stored.
  const uint32_t grantedBefore = subCache.GetGrantedKb();
  const auto result = change();
  // With 1000 left, a grant that falls from 64 to 48 leaves 1016. Unsigned arithmetic makes a wrap
  // in the middle of the sum cancel out.
  budget_kb_ = budget_kb_ + grantedBefore - subCache.GetGrantedKb();
  return result;
}

bool CacheMgr::CreateCache(uint32_t taskId, uint64_t cacheLen, uint64_t offset, BlockFunction onBlock,
                           bool createRandomOffset) {
  if (tasks_.contains(taskId)) {
    return false;
  }
  const CacheRange window{offset, offset + cacheLen - 1};
  // The length test also keeps the modulus in chooseRandomOffset above zero. A length of 0 fails
  // it, so the wrapped window end computed above is not used before the refusal below.
  const uint64_t start = createRandomOffset && cacheLen > minCacheBytes() ? chooseRandomOffset(window) : offset;
  if (cacheLen == 0) {
    LOG_ERROR("[CacheMgr] CreateCache faild, taskid:%u cacheLen:%llu offset:%llu", taskId, cacheLen, offset);
    return false;
  }
  // The entry is made only after the checks, so a refused call leaves no task behind.
  CacheTaskInfo& task = tasks_[taskId];
  task.window = window;
  task.left = cacheLen;
  task.randomOffset = start;
  task.frontOffset = start;
  task.onBlock = std::move(onBlock);
  recordWindow(taskId, task, createRandomOffset);
  return true;
}

// An alignment longer than the window leaves no offset to choose, and the window is fetched from its head: refused, it
// would leave the task without a byte to fetch.
uint64_t CacheMgr::chooseRandomOffset(CacheRange window) const {
  // The candidate lies inside the window, so kNoOffset below can only mean that the window holds
  // no multiple of the alignment.
  const uint64_t candidate = window.first + platform::random15() % (window.length() - minCacheBytes());
  const uint64_t aligned = alignOffset(window.first, window.last, getAlignSize(), candidate);
  return aligned != kNoOffset ? aligned : window.first;
}

void CacheMgr::recordWindow(uint32_t taskId, const CacheTaskInfo& task, bool createRandomOffset) {
  TotalStatsMgr& stats = stats_.current();
  stats.setFlow(taskId, FlowField::kCacheLen, task.window.length());
  stats.setFlow(taskId, FlowField::kCacheRandOff, task.randomOffset);
  stats.setFlow(taskId, FlowField::kCacheFrontOff, task.frontOffset);
  stats.setFlow(taskId, FlowField::kCacheTailOff, task.window.last);
  LOG_INFO(
      "[CacheMgr] createCacheMgr, taskid:%u cache_len:%llu offset:%llu create_random_offset:%d min_cache_len:%llu, "
      "head_offset:%llu random_offset:%llu front_offset:%llu tail_offset:%llu left:%llu",
      taskId, task.window.length(), task.window.first, createRandomOffset, minCacheBytes(), task.window.first,
      task.randomOffset, task.frontOffset, task.window.last, task.left);
}

void CacheMgr::DeleteCache(uint32_t taskId) {
  if (const CacheTaskInfo* task = findTask(taskId)) {
    // Unfinished sub-caches may still hold grants. Once the task is erased nothing remembers them,
    // so they have to return to the budget first.
    for (const auto& [id, subCache] : task->subCaches) {
      budget_kb_ += subCache.GetGrantedKb();
    }
    tasks_.erase(taskId);
  }
}

uint64_t CacheMgr::GetRandomOffset(uint32_t taskId) const {
  const CacheTaskInfo* task = findTask(taskId);
  return task != nullptr ? task->randomOffset : UINT32_MAX;
}

bool CacheMgr::SetTaskValue(uint32_t taskId, uint64_t value) {
  CacheTaskInfo* task = findTask(taskId);
  if (task != nullptr) {
    task->spareValue = value;
  }
  return task != nullptr;
}

uint32_t CacheMgr::GenSubCache(uint32_t taskId, uint64_t cacheLen) {
  CacheTaskInfo* task = findTask(taskId);
  if (task == nullptr) {
    LOG_ERROR("[CacheMgr] not found taskid:%u", taskId);
    return kNoSubCache;
  }
  // Runs before the check for a fully cut window, so finished sub-caches return their grants even
  // when no new one can be cut.
  eraseCompleteSubCaches(*task);
  if (task->left == 0) {
    LOG_ERROR("[CacheMgr] already complete taskid:%u", taskId);
    return kNoSubCache;
  }
  // Ids only grow within a task and are not handed out again after an erase, so a stale id cannot
  // reach a newer sub-cache. They also make the map's order the order of cutting.
  const uint32_t id = task->nextSubCacheId++;
  const CacheRange range = cutNextRange(*task, cacheLen);
  // The block function is passed without a move, since later sub-caches of the task need it too.
  task->subCaches.try_emplace(id, range, taskId, task->onBlock);
  LOG_INFO(
      "[CacheMgr] GenSubCache taskid:%u cache_len:%llu, update_front_offset:%llu sub_cache_len:%llu, update_left:%llu",
      taskId, cacheLen, task->frontOffset, range.length(), task->left);
  return id;
}

// The window is cut in two passes: from the random offset to the tail, then from the head up to
// the random offset. A cut ends on a multiple of the alignment, or else with its pass.
CacheRange CacheMgr::cutNextRange(CacheTaskInfo& task, uint64_t cacheLen) const {
  // With a window of 0 to 99 and a random offset of 40, the first pass covers 40 to 99 and the
  // second 0 to 39. When the random offset is the window's start, there is no second pass.
  const bool wrapped = task.frontOffset < task.randomOffset;
  CacheRange cut{task.frontOffset, wrapped ? task.randomOffset - 1 : task.window.last};
  // Suppose a block is 10 bytes, the alignment 100 and the pass 250 to 999. A request for 120 aims
  // at 370, rounds down to 300 and cuts 250 to 299. A request for 30 aims at 280; 200 is too low,
  // so it goes up to 300 and cuts the same range.
  if (cacheLen < cut.length()) {
    // The alignment is a multiple of a block, so a cut that ends inside the window ends on a block boundary. The low
    // bound keeps it from being empty.
    const uint64_t next =
        alignOffset(cut.first + 1, cut.last, getSubCacheAlign(), cut.first + std::max<uint64_t>(cacheLen, kBlockSize));
    // Without an aligned offset the cut keeps the whole rest of its pass. That also happens when
    // the aim lies beyond the end of the pass.
    if (next != kNoOffset) {
      cut.last = next - 1;
    }
  }
  // Reaching the tail sends the next cut to the head. After the very last cut this offset has no
  // meaning, and `left` at 0 is what stops GenSubCache.
  task.frontOffset = cut.last == task.window.last ? task.window.first : cut.last + 1;
  task.left -= cut.length();
  return cut;
}

void CacheMgr::eraseCompleteSubCaches(CacheTaskInfo& task) {
  for (auto it = task.subCaches.begin(); it != task.subCaches.end();) {
    const ResourceCache& subCache = it->second;
    if (!subCache.IsComplete()) {
      ++it;
      continue;
    }
    LOG_DEBUG("[CacheMgr] GenSubCache  erase subCache:%u", it->first);
    // The byte counts would vanish with the sub-cache; adding them here keeps GetDownloadedBytes
    // from falling.
    for (size_t i = 0; i < task.erasedBytes.values.size(); ++i) {
      task.erasedBytes.values[i] += subCache.GetBytes().values[i];
    }
    budget_kb_ += subCache.GetGrantedKb();
    it = task.subCaches.erase(it);
  }
}

CacheRange CacheMgr::GetSubCacheRange(uint32_t taskId, uint32_t cacheId) const {
  const ResourceCache* subCache = subCacheById(taskId, cacheId);
  return subCache != nullptr ? subCache->GetRange() : CacheRange{};
}

CacheResult CacheMgr::WriteData(uint32_t taskId, uint64_t offset, std::string_view bytes, uint32_t hint,
                                DataRecvType source) {
  ResourceCache* subCache = subCacheAt(taskId, offset, hint);
  if (subCache == nullptr) {
    return CacheResult::kNoCache;
  }
  return withBudget(*subCache, [&] { return subCache->WriteData(offset, bytes, source); });
}

CacheRange CacheMgr::AllocRange(uint32_t taskId, uint32_t cacheId, uint32_t maxLen) {
  ResourceCache* subCache = subCacheById(taskId, cacheId);
  // Widened before the multiplication: the default budget of 31457280 KiB is 32212254720 bytes,
  // too many for 32 bits.
  const uint64_t budget = uint64_t{budget_kb_} * 1024;
  if (subCache == nullptr || budget < kBlockSize) {
    return {};
  }
  // A request below a block is raised to one, which the check above has shown to be affordable.
  // The result is no larger than a 32-bit operand, so the cast loses nothing.
  const auto affordable = static_cast<uint32_t>(std::min<uint64_t>(std::max(maxLen, kBlockSize), budget));
  return withBudget(*subCache, [&] { return subCache->AllocRange(affordable); });
}

CacheRange CacheMgr::GetAbandonedRange(uint32_t taskId, uint32_t cacheId, uint32_t maxLen) {
  ResourceCache* subCache = subCacheById(taskId, cacheId);
  // Not wrapped in withBudget, so the budget stays in balance only as long as this call leaves the
  // grant unchanged. The same goes for marking, unmarking and dropping buffered data below.
  return subCache != nullptr ? subCache->GetAbandonedRange(maxLen) : CacheRange{};
}

uint32_t CacheMgr::ReleaseRange(uint32_t taskId, uint64_t offset) {
  ResourceCache* subCache = subCacheAt(taskId, offset);
  if (subCache == nullptr) {
    return UINT32_MAX;
  }
  withBudget(*subCache, [&] { return subCache->ReleaseFrom(offset); });
  return budget_kb_;
}

void CacheMgr::MarkRequesting(uint32_t taskId, CacheRange range, uint32_t hint) {
  // Only the first byte of the range selects the sub-cache; a range is not split here over several
  // of them.
  if (ResourceCache* subCache = subCacheAt(taskId, range.first, hint)) {
    subCache->MarkRequesting(range);
  }
}

void CacheMgr::UnmarkRequesting(uint32_t taskId, CacheRange range, uint32_t hint) {
  if (ResourceCache* subCache = subCacheAt(taskId, range.first, hint)) {
    subCache->UnmarkRequesting(range);
  }
}

void CacheMgr::DropBufferedData(uint32_t taskId, CacheRange range, uint32_t hint) {
  if (ResourceCache* subCache = subCacheAt(taskId, range.first, hint)) {
    subCache->DropBuffered(range);
  }
}

std::vector<CacheRange> CacheMgr::GetMissingRanges(uint32_t taskId, CacheRange range) {
  ResourceCache* subCache = subCacheAt(taskId, range.first);
  return subCache != nullptr ? subCache->GetMissingRanges(range) : std::vector<CacheRange>{};
}

std::vector<CacheRange> CacheMgr::GetFirstMissingRanges(uint32_t taskId) {
  if (CacheTaskInfo* task = findTask(taskId)) {
    // The map runs from the lowest id, so the first incomplete entry is the oldest. Its answer is
    // returned even if empty, as when all it lacks has been requested; later sub-caches are not
    // tried.
    for (auto& [id, subCache] : task->subCaches) {
      if (!subCache.IsComplete()) {
        return subCache.GetMissingRanges(subCache.GetRange());
      }
    }
  }
  return {};
}

void CacheMgr::tryMergeRangeSet(uint32_t taskId, std::set<CacheRange>& ranges, uint32_t limit) const {
  // The limit is tested before a merge, so the last one may pass it, and each merge adds its full
  // joined length. Three adjacent ranges of 100 bytes with a limit of 250 use 200, then 500, and
  // end as one range.
  for (uint64_t used = 0; ranges.size() >= 2 && used < limit;) {
    // Copies, not references: both set entries are erased below while their values are still
    // needed for the merged range.
    const CacheRange a = *ranges.begin();
    const CacheRange b = *std::next(ranges.begin());
    const CacheRange merged{a.first, b.last};
    const ResourceCache* subCache = subCacheAt(taskId, merged.first);
    if (a.last + 1 != b.first || !startsBlock(merged.first) || subCache == nullptr ||
        !subCache->GetRange().contains(merged)) {
      return;
    }
    LOG_INFO("[CacheMgr] taskid:%u merge range from [%llu-%llu] [%llu-%llu] to [%llu-%llu]", taskId, a.first, a.last,
             b.first, b.last, merged.first, merged.last);
    ranges.erase(a);
    ranges.erase(b);
    ranges.insert(merged);
    used += merged.length();
  }
}

bool CacheMgr::IsRangeComplete(uint32_t taskId, CacheRange range) const {
  const ResourceCache* subCache = subCacheAt(taskId, range.first);
  // An unknown task also reads as complete here, unlike in IsCacheComplete.
  return subCache == nullptr || subCache->IsRangeComplete(range);
}

bool CacheMgr::IsSubCacheComplete(uint32_t taskId, uint32_t cacheId) const {
  const ResourceCache* subCache = subCacheById(taskId, cacheId);
  return subCache == nullptr || subCache->IsComplete();
}

bool CacheMgr::IsCacheComplete(uint32_t taskId) const {
  const CacheTaskInfo* task = findTask(taskId);
  // `left` has to be checked as well, because all_of is true for an empty map: a window just
  // opened has no sub-caches and would otherwise count as complete.
  return task != nullptr && task->left == 0 &&
         std::all_of(task->subCaches.begin(), task->subCaches.end(),
                     [](const auto& entry) { return entry.second.IsComplete(); });
}

uint64_t CacheMgr::GetDownloadedBytes(uint32_t taskId, DataRecvType source) const {
  const CacheTaskInfo* task = findTask(taskId);
  if (task == nullptr) {
    return 0;
  }
  uint64_t bytes = task->erasedBytes[source];
  for (const auto& [id, subCache] : task->subCaches) {
    bytes += subCache.GetBytes()[source];
  }
  return bytes;
}

uint32_t CacheMgr::GetAvgSpeed(uint32_t taskId, DataRecvType source) const {
  uint32_t speed = 0;
  if (const CacheTaskInfo* task = findTask(taskId)) {
    // Erased sub-caches leave the sum, so this can drop when GenSubCache clears finished ones,
    // while the downloaded total does not.
    for (const auto& [id, subCache] : task->subCaches) {
      speed += subCache.GetAvgSpeed(source);
    }
  }
  return speed;
}

uint32_t CacheMgr::GetRecentSpeed(uint32_t taskId, DataRecvType source) {
  uint32_t speed = 0;
  if (CacheTaskInfo* task = findTask(taskId)) {
    for (auto& [id, subCache] : task->subCaches) {
      speed += subCache.GetRecentSpeed(source);
    }
  }
  return speed;
}

uint32_t CacheMgr::getMinCacheLen() const { return workableConfig(config_, ConfigKey::kMinCacheLenKiB); }

// Reaches alignOffset as its divisor, so zero must not come back from the configuration. That
// holds for the sub-cache alignment too.
uint32_t CacheMgr::getAlignSize() const { return workableConfig(config_, ConfigKey::kCacheAlignBytes); }

uint32_t CacheMgr::getSubCacheAlign() const { return workableConfig(config_, ConfigKey::kSubCacheAlignBytes); }

// The pointer stays valid while other tasks are added, since unordered_map does not move its
// elements, but not after this task is erased.
const CacheMgr::CacheTaskInfo* CacheMgr::findTask(uint32_t taskId) const {
  const auto it = tasks_.find(taskId);
  return it != tasks_.end() ? &it->second : nullptr;
}

const ResourceCache* CacheMgr::subCacheById(uint32_t taskId, uint32_t cacheId) const {
  const CacheTaskInfo* task = findTask(taskId);
  if (task == nullptr) {
    return nullptr;
  }
  const auto it = task->subCaches.find(cacheId);
  return it != task->subCaches.end() ? &it->second : nullptr;
}

// Each byte of the window is cut once, so at most one sub-cache holds an offset. The hint
// therefore only saves the scan; a wrong or outdated one gives the same answer.
const ResourceCache* CacheMgr::subCacheAt(uint32_t taskId, uint64_t offset, uint32_t hint) const {
  const ResourceCache* hinted = subCacheById(taskId, hint);
  if (hinted != nullptr && hinted->GetRange().contains(offset)) {
    return hinted;
  }
  if (const CacheTaskInfo* task = findTask(taskId)) {
    for (const auto& [id, subCache] : task->subCaches) {
      if (subCache.GetRange().contains(offset)) {
        return &subCache;
      }
    }
  }
  return nullptr;
}

CacheMgr::CacheTaskInfo* CacheMgr::findTask(uint32_t taskId) {
  // as_const picks the const overload; without it this function would call itself forever. Casting
  // const away is valid because the manager is not const here, and the two overloads below rely on
  // the same.
  return const_cast<CacheTaskInfo*>(std::as_const(*this).findTask(taskId));
}

ResourceCache* CacheMgr::subCacheById(uint32_t taskId, uint32_t cacheId) {
  return const_cast<ResourceCache*>(std::as_const(*this).subCacheById(taskId, cacheId));
}

ResourceCache* CacheMgr::subCacheAt(uint32_t taskId, uint64_t offset, uint32_t hint) {
  return const_cast<ResourceCache*>(std::as_const(*this).subCacheAt(taskId, offset, hint));
}

}  // namespace kelt_pcdn::main_access
