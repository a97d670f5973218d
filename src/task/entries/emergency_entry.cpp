/*
 * Gives each new sub-cache a single request for the task's whole range, leaving the answers to the
 * base class.
 */
#include "task/entries/emergency_entry.h"

#include "base/log.h"
#include "task/base_task.h"
#include "task/cache/cache_mgr.h"

namespace kelt_pcdn::main_access {

EmergencyEntry::EmergencyEntry(BaseTask& task, DownloaderCallback* callback) : NormalHttpEntry(task, callback) {
  LOG_INFO("create downloader in emergency entry");
}

bool EmergencyEntry::StartDownload() {
  const uint32_t id = GetOrCreateSubCache(UINT64_MAX);
  // An unchanged id means this sub-cache has had its turn already.
  if (id == kNoSubCache || id == sub_cache_id_) return false;
  switchSubCache(id);

  const CacheRange whole{task_.description().rangeStart, task_.description().rangeEnd};
  DownRange request = describe(whole);
  request.isUrgent = true;
  if (StartRangeDownload(request) == 0) return false;
  cache_.MarkRequesting(task_id_, whole, sub_cache_id_);
  return true;
}

bool EmergencyEntry::RequestFileSize() {
  // A next entry that answers true, as NormalHttpEntry does, leaves this entry to ask as well.
  if (!next_ || next_->RequestFileSize()) NormalHttpEntry::RequestFileSize();
  return false;
}

}  // namespace kelt_pcdn::main_access
