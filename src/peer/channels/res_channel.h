#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/state/config_key.h"
#include "peer/channels/channel_info.h"
#include "peer/nodes/peer_node_info.h"
#include "peer/tracker_result.h"

namespace kelt_pcdn::main_access {

class ResChannelMgr;
class ServerConfig;
class StatsRegistry;

// The peers that can serve one resource, and the state of our questions to the tracker about it. Tasks count
// themselves as its users, the node manager fills it, and download entries pick peers from it. Lives on "pcdn_main"
// and must not be used after its manager is gone.
class ResChannel : public ChannelInfo {
 public:
  using PeerIds = std::set<uint64_t>;
  // How many of the caller's transfers each peer is serving.
  using LinksInUse = std::map<uint64_t, uint32_t>;

  static constexpr uint64_t kNoPeer = 0;

  ResChannel(const ChannelInfo& info, ResChannelMgr& owner, const ServerConfig& config, StatsRegistry& stats);
  ResChannel(const ResChannel&) = delete;
  ResChannel& operator=(const ResChannel&) = delete;
  virtual ~ResChannel() = default;

  // Whether a task without peers may ask again.
  virtual bool CanQuery(uint32_t now) const;
  virtual bool IsQueryRefused() const = 0;
  // Whether a query may go out. An urgent one waits less, but only while the channel is short of peers.
  bool CanQueryPeer(uint32_t now, bool urgent) const;
  uint32_t GetQueryInterval() const;
  void SetQueryInterval(uint32_t intervalMs);
  // Marks a query as in flight. A time of 0 stands for now.
  void SetLastQueryTime(uint32_t time);
  void ForgetLastQuery() { last_query_time_ = 0; }
  bool WasQueried() const { return last_query_time_ != 0; }
  void ClearQuerying() { querying_ = false; }
  bool IsQuerying() const { return querying_; }
  uint64_t NextQuerySeq() { return query_seq_++; }
  bool HasAnswered() const { return answered_; }
  TrackerResult GetRetCode() const { return ret_code_; }
  bool IsTrackerNotReady() const { return ret_code_ == TrackerResult::kNotSent; }
  bool IsDisableQueryPeer() const { return disable_query_peer_; }
  void SetDisableQueryPeer();
  void AddAnsweredPeerNum(uint32_t count) { answered_peer_num_ += count; }
  uint32_t GetAnsweredPeerNum() const { return answered_peer_num_; }

  void AddUserCnt(uint64_t count = 1);
  void DeclineUserCnt(uint64_t count = 1);
  bool IsInUse() const { return user_cnt_ > 0; }
  void SetLastUseTime(uint32_t time) { last_use_time_ = time; }
  uint32_t GetLastUseTime() const { return last_use_time_; }
  void SetEntryInited(bool inited) { entry_inited_ = inited; }
  bool IsEntryInited() const { return entry_inited_; }

  // 0 until the tracker has told.
  uint64_t GetFileSize() const { return file_size_; }
  void TryUpdateFileSize(uint64_t size);

  // Lists the node if it holds the whole of this resource.
  void AddPunchedPeer(const PeerNodePtr& node);
  // A remembered peer is excluded from later queries.
  void RemovePunchedPeer(uint64_t peerId, bool remember);
  void ResetPeers() { peers_.clear(); }
  uint32_t GetPunchedPeerNum() const { return static_cast<uint32_t>(peers_.size()); }
  bool IsPunchedPeerEmpty() const { return peers_.empty(); }
  bool IsEnoughPeerNum() const;
  const PeerIds& GetPeers() const { return peers_; }
  const PeerIds& GetRemovedPeers() const { return removed_peers_; }

  // Credits a peer with `count` data packets. False when it is not in this channel.
  bool UpdatePeerRecvData(uint64_t peerId, uint32_t now, uint64_t count);
  // The best peer with a free sub-stream, or kNoPeer. Allocates nothing.
  uint64_t SelectPeer(const LinksInUse& inUse) const;
  // The best of these peers whose round trip is short enough, or kNoPeer.
  uint64_t GetBestPeer(const std::vector<uint64_t>& peerIds) const;

 protected:
  void SetRetCode(TrackerResult code) { ret_code_ = code; }
  void SetAnswered() { answered_ = true; }

 private:
  template <typename Ids, typename Filter>
  uint64_t bestPeerOf(const Ids& peerIds, Filter isCandidate) const;
  uint32_t configured(ConfigKey forEdgeNodes, ConfigKey forClients) const;
  uint32_t defaultQueryInterval() const;

  ResChannelMgr& owner_;
  const ServerConfig& config_;
  StatsRegistry& stats_;
  const PeerNodeType node_type_ = PeerNodeType::kPcdn;

  PeerIds peers_;  // all of them hold the whole resource
  PeerIds removed_peers_;
  uint64_t file_size_ = 0;

  uint64_t user_cnt_ = 0;
  uint32_t last_use_time_;
  bool entry_inited_ = true;

  uint64_t query_seq_ = 0;
  uint32_t last_query_time_ = 0;
  uint32_t query_interval_;
  uint32_t answered_peer_num_ = 0;
  TrackerResult ret_code_ = TrackerResult::kNone;
  bool querying_ = false;
  bool answered_ = false;
  bool disable_query_peer_ = false;
};

}  // namespace kelt_pcdn::main_access
