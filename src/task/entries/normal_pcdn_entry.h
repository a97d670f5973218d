#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/task_scope.h"
#include "task/entries/base_entry.h"
#include "transfer/p2p_callback.h"
#include "transfer/p2p_req.h"

namespace kelt_pcdn::main_access {

class PeerCounters;
class ResChannel;
class ResChannelMgr;

// Fetches a task's bounded range from peers. It works through the task's window one sub-cache at a time, gives each
// range to the best peer as far as the link budget allows, and moves what a failed transfer left missing to the next
// best. A range that no peer takes goes back to the task as failed.
//
// Lives on "pcdn_main". Only the calls of IP2PCallback come from elsewhere, and they do nothing but post.
class NormalPCDNEntry final : public p2plib::IP2PCallback, public BaseEntry {
 public:
  // Without a `callback` nothing is reported.
  NormalPCDNEntry(BaseTask& task, DownloaderCallback* callback);
  ~NormalPCDNEntry() override;

  bool StartDownload() override;
  void StopChain() override;
  void PauseChain() override;
  bool IsChainIdle() const override;
  // Peers cannot tell, so this only asks the next entry and answers false.
  bool RequestFileSize() override;
  // Takes every range, and answers 0.
  int StartRangeDownload(const DownRange& range) override;
  void StopAllTasks() override;
  uint32_t GetRangeTimeout(uint32_t length) const override;
  bool IsPeerEntry() const override { return true; }
  const char* GetEntryType() const override { return "pcdn_entry"; }

  // The host's permission, which some kinds of task wait for.
  bool IsAllowDownload() const { return host_allows_download_; }
  void SetAllowDownload(bool allow) { host_allows_download_ = allow; }

  bool canDownload() const { return sub_cache_id_ != kNoSubCache && checkResChannelStatus(); }
  uint32_t lastDataTime() const { return last_data_time_; }

  void onPeerData(uint32_t p2pTaskId, uint64_t offset, std::shared_ptr<common::MemBuffer> data,
                  uint64_t msgCount) override;
  void onPeerDone(uint32_t p2pTaskId, p2plib::eP2PError result, const p2plib::P2pTaskStat* stat) override;
  void onPeerElsewhere(uint32_t p2pTaskId, uint64_t peerId, const common::SockAddr& at) override;

 private:
  // One range for one peer. Its blocks are marked as requested in the cache for as long as it exists.
  struct P2PTask {
    CacheRange range;
    PeerNodeType kind = PeerNodeType::kPcdn;
    uint64_t peerId = 0;  // 0 until one is chosen
    uint32_t startTime = 0;

    bool isClientPeer() const { return kind == PeerNodeType::kP2p; }
    const char* kindName() const { return isClientPeer() ? "p2p" : "pcdn"; }
    eDownloaderType getDownloaderType() const {
      return isClientPeer() ? eDownloaderType::kP2pNode : eDownloaderType::kPcdnNode;
    }
  };

  // Planning.
  bool checkResChannelStatus() const;
  bool advanceSubCache();
  uint32_t availableLinks() const;
  void requestNextRanges();
  CacheRange nextRange(uint32_t maxLen);
  void requestRange(CacheRange range, uint32_t timeout, PeerNodeType kind, uint64_t preferredPeerId);

  // From a waiting range to a transfer.
  bool CheckDownload(P2PTask& request, uint32_t now);
  uint64_t SelectBestPeer() const;
  p2plib::P2PReq makeTransferRequest(const P2PTask& request, const PeerNodeInfo& node) const;
  void scheduleTimeout();
  void onTimeout();

  // What transfers report.
  void OnP2PData(uint32_t p2pTaskId, uint64_t offset, std::string_view bytes, uint64_t msgCount);
  void OnP2PDone(uint32_t p2pTaskId, p2plib::eP2PError result);
  // Bytes that the resource does not have: no fault of the peer's, which is kept for the other tasks.
  bool refusesBytesPastTheEnd(const P2PTask& request, p2plib::eP2PError result) const;
  void suspendPeer(const P2PTask& request) const;
  void dropPeer(const P2PTask& request, uint32_t p2pTaskId, p2plib::eP2PError result) const;
  bool retry(const P2PTask& request, uint32_t p2pTaskId, p2plib::eP2PError result);
  void reportResult(const P2PTask& request, uint32_t p2pTaskId, p2plib::eP2PError result) const;

  // Giving up.
  void handBackSubCache();
  void handBackExpired(const P2PTask& request) const;
  void reportNoPeer(const P2PTask& request) const;
  void countBytesWithoutPeer(uint64_t length, bool isClientPeer) const;
  void stopDownloadingTasks();
  void stopPrepareTasks();

  ResChannel* channelOf(PeerNodeType kind) const;
  PeerCounters& countersOf(const P2PTask& request) const;
  const std::string& resId() const;
  bool isSwitchedOff() const;

  DownloaderCallback* const callback_;
  ResChannelMgr& channels_;
  const std::shared_ptr<ResChannel> channel_;  // a channel stays the same while a task uses it
  bool host_allows_download_ = true;
  uint32_t last_data_time_ = 0;
  std::vector<P2PTask> prepared_;            // waiting for a peer, oldest first
  std::map<uint32_t, P2PTask> downloading_;  // by transfer id
  common::TaskId timer_ = common::kNoTask;   // runs only while ranges are waiting
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
