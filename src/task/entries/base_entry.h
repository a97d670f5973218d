#pragma once

#include <cstdint>
#include <memory>

#include "base/download_stats.h"
#include "task/cache/cache_types.h"
#include "task/entries/down_range.h"
#include "task/entries/packet_data_para.h"

namespace kelt_pcdn::main_access {

class BaseTask;
class CacheMgr;
class ServerConfig;

// A task fetches through an entry: it asks the cache which bytes are due, requests them from one
// kind of source, and reports what arrives to the task. Entries can be chained, and the chain
// operations pass down the chain. Lives on "pcdn_main"; its task outlives it.
class BaseEntry : public std::enable_shared_from_this<BaseEntry> {
 public:
  explicit BaseEntry(BaseTask& task);
  BaseEntry(const BaseEntry&) = delete;
  BaseEntry& operator=(const BaseEntry&) = delete;
  virtual ~BaseEntry();

  // Starts as many requests as the entry may have in flight. Answers whether the chain is busy.
  virtual bool StartDownload() = 0;
  virtual void StopChain() = 0;
  virtual void PauseChain() = 0;
  // No entry from this one on has a request in flight.
  virtual bool IsChainIdle() const = 0;
  virtual bool RequestFileSize();

  // Whether the entry would take over a range that failed elsewhere with `code`.
  virtual bool IsRangeAccepted(uint64_t first, uint64_t last, uint32_t code);
  // Each kind of entry gives the result a meaning of its own.
  virtual int StartRangeDownload(const DownRange& range) = 0;
  // Cancels this entry's requests without reporting them.
  virtual void StopAllTasks() = 0;
  // In ms, for a request of that many bytes.
  virtual uint32_t GetRangeTimeout(uint32_t length) const;

  virtual bool IsPeerEntry() const = 0;
  virtual const char* GetEntryType() const = 0;

  // Empty from the second call on.
  std::unique_ptr<common::DownloaderStat> TakeDownloaderStat() { return std::move(downloader_stat_); }

  void setNext(std::shared_ptr<BaseEntry> next) { next_ = std::move(next); }
  // False while this entry wants those ahead of it in the chain to start nothing.
  bool allowsChainDownload() const { return allow_download_; }

 protected:
  // The next range of that sub-cache to request, if any. A short tail of the task's range comes
  // with the range before it, so the result can be longer than `maxLen`.
  CacheRange GetNextDownRange(uint32_t cacheId, uint32_t maxLen);
  // The current sub-cache until it is complete, then a new one or kNoSubCache. The caller stores it.
  uint32_t GetOrCreateSubCache(uint64_t length);
  // Gives back a range that could not be requested, and with it all that were handed out later.
  void ReleaseRange(CacheRange range);

  BaseTask& task_;
  const uint32_t task_id_;
  CacheMgr& cache_;
  const ServerConfig& config_;
  std::shared_ptr<BaseEntry> next_;
  bool allow_download_ = true;
  uint32_t sub_cache_id_ = kNoSubCache;

 private:
  bool isFollowedByShortTail(CacheRange range) const;

  std::unique_ptr<common::DownloaderStat> downloader_stat_;
};

}  // namespace kelt_pcdn::main_access
