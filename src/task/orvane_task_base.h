#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "task/base_task.h"
#include "task/speed_meter.h"

namespace kelt_pcdn::main_access {

class LimitHttpEntry;
class NormalPCDNEntry;

// The task as the engine runs it. An open-ended range first learns its end over HTTP; then the task opens its window
// in the cache, fetches from peers, hands each completed block to the host and keeps its resource supplied with peers.
// Lives on "pcdn_main".
class OrvaneTaskBase : public BaseTask {
 public:
  // The one task option: whether the peer entry may download.
  static constexpr uint32_t kAllowDownloadOption = 0;

  ~OrvaneTaskBase() override;

  void Start() override;
  // A change of network leaves the task running: its transfers fail and are retried like any others.
  void ReStart() override {}
  void OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) override;
  void OnTimeout(uint32_t now) override;
  bool SetTaskOption(uint32_t key, uint32_t value) override;
  bool GetTaskOption(uint32_t key, uint32_t& value) const override;
  uint32_t GetLimitHttpLinkNum() const override;
  virtual bool IsResourceTask() const { return false; }

  // Fractions of the bytes received, 0 to 1.
  double GetP2pShareRatio() const;
  double GetPcdnShareRatio() const;

  uint32_t getPieceSize() const;
  void tryFetchPeerNode();

 protected:
  OrvaneTaskBase(TaskReqInfo request, TaskMgr& mgr);

  virtual const char* GetLogTag() const { return "[OrvaneTaskBase]"; }
  virtual bool IsRandomCacheOffsetAllowed() const { return false; }
  bool isPcdnEntryAllowed() const;

  uint64_t total_bytes_ = 0;
  uint64_t http_bytes_ = 0;
  SpeedMeter p2p_;
  SpeedMeter pcdn_;
  // HTTP that makes up for slow peers, for a kind of task that provides it.
  std::shared_ptr<LimitHttpEntry> limit_entry_;

 private:
  bool StartRangeTask() override;
  void onCacheOffset() override;
  void onFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) override;

  void openCacheWindow();
  void initDownloaderEntry();
  void onDataRecv(uint64_t offset, std::string&& block, DataRecvType source);
  void monitorSpeed(uint32_t now);
  void limitHttpSpeed(uint32_t now);
  void InvokeCheckPCDNPeersStatus(uint32_t now);
  void askForFirstPeers(const ResChannel& resource, uint32_t now);
  void askForMorePeers(const ResChannel& resource, uint32_t now);
  void updatePeerCounts(const ResChannel& resource);
  void FetchPeerNode(bool urgent);
  bool endsWithJson() const;
  bool isHttpsUrl() const { return description().url.starts_with("https"); }

  std::shared_ptr<NormalPCDNEntry> pcdn_entry_;
  bool cache_created_ = false;
  bool cache_offset_notified_ = false;
  uint32_t tick_count_ = 0;
  uint32_t last_peer_check_ = 0;
  uint32_t last_peer_fetch_ = 0;
};

}  // namespace kelt_pcdn::main_access
