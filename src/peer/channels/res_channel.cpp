#include "peer/channels/res_channel.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/server_config.h"
#include "peer/channels/res_channel_mgr.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr size_t kMaxRemovedPeers = 30;

}  // namespace

ResChannel::ResChannel(const ChannelInfo& info, ResChannelMgr& owner, const ServerConfig& config, StatsRegistry& stats)
    : ChannelInfo(info),
      owner_(owner),
      config_(config),
      stats_(stats),
      last_use_time_(nowMs()),
      query_interval_(defaultQueryInterval()) {}

bool ResChannel::CanQuery(uint32_t now) const {
  const uint32_t interval = configured(ConfigKey::kEdgeQueryIntervalMs, ConfigKey::kClientQueryIntervalMs);
  return !WasQueried() || isTimeAfter(now, last_query_time_ + interval);
}

bool ResChannel::CanQueryPeer(uint32_t now, bool urgent) const {
  if (urgent && GetPunchedPeerNum() > configured(ConfigKey::kEdgeUrgentPeerNum, ConfigKey::kClientUrgentPeerNum)) {
    return false;
  }
  const uint32_t gap =
      urgent ? configured(ConfigKey::kEdgeUrgentQueryGapMs, ConfigKey::kClientUrgentQueryGapMs) : GetQueryInterval();
  return !WasQueried() || !isTimeAfter(last_query_time_ + gap, now);
}

uint32_t ResChannel::GetQueryInterval() const {
  return config_.isOn(ConfigKey::kUseTrackerQueryInterval) ? query_interval_ : defaultQueryInterval();
}

void ResChannel::SetQueryInterval(uint32_t intervalMs) {
  query_interval_ = intervalMs != 0 ? std::min(intervalMs, kLongestPeriodMs) : defaultQueryInterval();
  LOG_DEBUG("[p2pChannel] res_id %s set query interval : %u", resId, query_interval_);
}

void ResChannel::SetLastQueryTime(uint32_t time) {
  querying_ = true;
  last_query_time_ = time != 0 ? time : nowMs();
}

void ResChannel::SetDisableQueryPeer() {
  disable_query_peer_ = true;
  LOG_NOTICE("[p2pChannel] res_id %s disableQueryPeer", resId);
}

void ResChannel::AddUserCnt(uint64_t count) {
  if (count > std::numeric_limits<uint64_t>::max() - user_cnt_) {
    LOG_ERROR("[node] Bug: increment %llu too big,downloading user cnt is %llu", count, user_cnt_);
    return;
  }
  user_cnt_ += count;
  LOG_DEBUG("[node] res_id %s , Add User Cnt %llu", resId, user_cnt_);
}

void ResChannel::DeclineUserCnt(uint64_t count) {
  if (count > user_cnt_) {
    LOG_ERROR("[node] Bug: decrement %llu too big,downloading user cnt is %llu", count, user_cnt_);
    return;
  }
  user_cnt_ -= count;
  LOG_DEBUG("[node] res_id %s , type : %u, Decline User Cnt %llu", resId, node_type_, user_cnt_);
}

void ResChannel::TryUpdateFileSize(uint64_t size) {
  if (size == file_size_) return;
  if (size == 0) {
    LOG_ERROR("[node] onFileSize zero, res_id %s fileSize %llu", resId, size);
    return;
  }
  if (file_size_ == 0) {
    LOG_INFO("[node] onFileSize, res_id %s fileSize %llu", resId, size);
  } else {
    LOG_ERROR("[node] onFileSize NOT EQUAL!!!, res_id %s fileSize %llu", resId, size);
  }
  file_size_ = size;
  owner_.PostFileSizeUpdate(resId, size);
}

void ResChannel::AddPunchedPeer(const PeerNodePtr& node) {
  if (!node) return;
  const auto held = node->resRanges.find(resId);
  if (held == node->resRanges.end()) return;

  for (const auto& [start, end] : held->second) {
    if (start != 0 || end != 0) {
      LOG_ERROR("[node] addPunchedPeer, range error, not [0-0], range:[%llu-%llu]", start, end);
    } else if (peers_.insert(node->peerId).second) {
      stats_.forTask(billId, resId).add(TaskStat::kPunchedPeersAdded);
    }
  }
}

void ResChannel::RemovePunchedPeer(uint64_t peerId, bool remember) {
  if (peers_.erase(peerId) == 0 || !remember || removed_peers_.contains(peerId)) return;
  if (removed_peers_.size() >= kMaxRemovedPeers) removed_peers_.erase(removed_peers_.begin());
  removed_peers_.insert(peerId);
}

bool ResChannel::IsEnoughPeerNum() const { return peers_.size() >= workableConfig(config_, ConfigKey::kNeedPeerNum); }

bool ResChannel::UpdatePeerRecvData(uint64_t peerId, uint32_t now, uint64_t count) {
  if (!peers_.contains(peerId)) return false;
  if (PeerNodeInfo* node = owner_.findPeerNode(peerId, node_type_)) {
    node->UpdateInteract(vex_vp2p::Command::kPeerPacketData, now, count);
  }
  return true;
}

template <typename Ids, typename Filter>
uint64_t ResChannel::bestPeerOf(const Ids& peerIds, Filter isCandidate) const {
  const uint64_t rttLimit = uint64_t{workableConfig(config_, ConfigKey::kClientRangeRspTimeoutMs)} *
                            config_.GetConfig(ConfigKey::kPeerRttLimitPercent) / 100;
  const PeerNodeInfo* best = nullptr;
  for (const uint64_t peerId : peerIds) {
    const PeerNodeInfo* node = owner_.findPeerNode(peerId, node_type_);
    if (!node || !isCandidate(*node) || (best && !node->IsBetter(*best))) continue;
    if (node->averageRtt() < rttLimit) {
      best = node;
    } else {
      LOG_WARN("[curStat] node : %llu rtt %u too large, drop it", peerId, node->averageRtt());
    }
  }
  return best ? best->peerId : kNoPeer;
}

uint64_t ResChannel::GetBestPeer(const std::vector<uint64_t>& peerIds) const {
  return bestPeerOf(peerIds, [](const PeerNodeInfo&) { return true; });
}

uint64_t ResChannel::SelectPeer(const LinksInUse& inUse) const {
  enum class Load { kLight, kHeavy, kFull };
  const uint32_t heavyFrom = config_.GetConfig(ConfigKey::kPreferredPeerMaxUses);
  const auto loadOf = [&](const PeerNodeInfo& node) {
    const auto used = inUse.find(node.peerId);
    if (used == inUse.end()) return node.upSubStreamNum == 0 ? Load::kFull : Load::kLight;
    if (used->second >= node.upSubStreamNum) return Load::kFull;
    return used->second >= heavyFrom ? Load::kHeavy : Load::kLight;
  };
  const auto bestWith = [&](Load load) {
    return bestPeerOf(peers_, [&](const PeerNodeInfo& node) { return loadOf(node) == load; });
  };

  const uint64_t preferred = bestWith(Load::kLight);
  return preferred != kNoPeer ? preferred : bestWith(Load::kHeavy);
}

uint32_t ResChannel::configured(ConfigKey forEdgeNodes, ConfigKey forClients) const {
  return workableConfig(config_, node_type_ == PeerNodeType::kPcdn ? forEdgeNodes : forClients);
}

uint32_t ResChannel::defaultQueryInterval() const {
  return Utils::secondsToMs(workableConfig(config_, ConfigKey::kPeerQueryIntervalSec));
}

}  // namespace kelt_pcdn::main_access
