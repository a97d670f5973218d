#include "peer/channels/res_channel_mgr.h"

#include <utility>

#include "base/events.h"
#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

bool isKnown(PeerNodeType type) { return type == PeerNodeType::kPcdn || type == PeerNodeType::kP2p; }

size_t indexOf(PeerNodeType type) { return static_cast<size_t>(type); }

// A time of 0 is older than any other.
bool isOlder(uint32_t time, uint32_t other) { return other != 0 && (time == 0 || isTimeAfter(other, time)); }

}  // namespace

ResChannelMgr::ResChannelMgr(const std::shared_ptr<common::WorkThread>& mainThread, const ServerConfig& config,
                             StatsRegistry& stats, const P2PDownloadController::LinkCounter& countRealLinks)
    : config_(config), stats_(stats) {
  for (const PeerNodeType type : {PeerNodeType::kPcdn, PeerNodeType::kP2p}) {
    controllers_[indexOf(type)] = std::make_shared<P2PDownloadController>(type, mainThread, config, countRealLinks);
  }
}

const PeerNodePtr& ResChannelMgr::nodeEntry(uint64_t peerId, PeerNodeType type) const {
  if (!isKnown(type)) return no_node_;
  const auto& table = nodes_[indexOf(type)];
  const auto found = table.find(peerId);
  return found != table.end() ? found->second : no_node_;
}

void ResChannelMgr::SetPeerNode(uint64_t peerId, PeerNodePtr node, PeerNodeType type) {
  if (isKnown(type)) nodes_[indexOf(type)][peerId] = std::move(node);
}

void ResChannelMgr::DeletePeerNode(uint64_t peerId, PeerNodeType type) {
  if (isKnown(type)) nodes_[indexOf(type)].erase(peerId);
}

void ResChannelMgr::GenResChannel(const ChannelInfo& info) {
  if (channels_.contains(info.resId)) {
    LOG_ERROR("[FileInfoMgr] gen file info :%s, already has it", info.resId);
    return;
  }
  LOG_INFO("[FileInfoMgr] gen file info :%s", info.resId);
  channels_.emplace(info.resId, std::make_shared<PCDNResChannel>(info, *this, config_, stats_));
}

void ResChannelMgr::DeleteResChannel(const std::string& resId) {
  const auto found = channels_.find(resId);
  if (found == channels_.end()) return;
  LOG_INFO("[FileInfoMgr] delete file info :%s", resId);
  channels_.erase(found);
}

ResChannelMgr::ChannelPtr ResChannelMgr::GetResChannel(const std::string& resId, PeerNodeType type) const {
  if (type != PeerNodeType::kPcdn) return nullptr;
  const auto found = channels_.find(resId);
  return found != channels_.end() ? found->second : nullptr;
}

bool ResChannelMgr::IsEnoughPeerNum(const std::string& resId, PeerNodeType type) const {
  const ChannelPtr channel = GetResChannel(resId, type);
  return !channel || channel->IsEnoughPeerNum();
}

bool ResChannelMgr::IsDisableQueryPeer(const std::string& resId, PeerNodeType type) const {
  const ChannelPtr channel = GetResChannel(resId, type);
  return !channel || channel->IsDisableQueryPeer();
}

ResChannel::PeerIds ResChannelMgr::GetPunchedPeers(const std::string& resId, PeerNodeType type) const {
  const ChannelPtr channel = GetResChannel(resId, type);
  return channel ? channel->GetPeers() : ResChannel::PeerIds{};
}

void ResChannelMgr::AddPunchedPeer(const std::string& resId, PeerNodeType type, const PeerNodePtr& node) {
  if (const ChannelPtr channel = GetResChannel(resId, type)) channel->AddPunchedPeer(node);
}

void ResChannelMgr::RemovePunchedPeer(const std::string& resId, uint64_t peerId) {
  if (const ChannelPtr channel = GetResChannel(resId)) channel->RemovePunchedPeer(peerId, /*remember=*/false);
}

void ResChannelMgr::RemovePunchedPeerFromAll(uint64_t peerId) {
  for (const auto& [resId, channel] : channels_) channel->RemovePunchedPeer(peerId, /*remember=*/false);
}

std::string ResChannelMgr::SelectLongestUnusedChannel() const {
  const ResChannel* oldest = nullptr;
  for (const auto& [resId, channel] : channels_) {
    if (channel->IsInUse()) continue;
    if (!oldest || isOlder(channel->GetLastUseTime(), oldest->GetLastUseTime())) oldest = channel.get();
  }
  return oldest ? oldest->resId : std::string();
}

std::vector<std::string> ResChannelMgr::CollectIdleChannels(uint32_t now) const {
  const uint32_t idleLimit = Utils::secondsToMs(workableConfig(config_, ConfigKey::kChannelIdleSec));
  std::vector<std::string> idle;
  for (const auto& [resId, channel] : channels_) {
    if (!channel->IsInUse() && isTimeAfter(now, channel->GetLastUseTime() + idleLimit)) idle.push_back(resId);
  }
  return idle;
}

void ResChannelMgr::PostFileSizeUpdate(const std::string& resId, uint64_t fileSize) {
  Send(ResFileSizeUpdateEvent{{}, resId, fileSize});
}

void ResChannelMgr::Sweep() {
  std::erase_if(channels_, [](const auto& entry) { return !entry.second->IsInUse(); });
  for (auto& table : nodes_) table.clear();
  for (const auto& [resId, channel] : channels_) {
    channel->ResetPeers();
    // Its tasks must be able to ask again at once: a range waits far less long for a peer than a query for its turn.
    channel->ForgetLastQuery();
  }
}

std::shared_ptr<P2PDownloadController> ResChannelMgr::GetDownloadController(PeerNodeType type) const {
  return isKnown(type) ? controllers_[indexOf(type)] : nullptr;
}

void ResChannelMgr::onConfigChanged(ConfigKey key) {
  if (key == ConfigKey::kBudgetLongCycleSec) {
    for (const auto& controller : controllers_) controller->OnRealP2pLinkNumUpdate();
  } else if (key == ConfigKey::kEdgeInitialLinks) {
    GetDownloadController(PeerNodeType::kPcdn)->Reset();
  } else if (key == ConfigKey::kClientInitialLinks) {
    GetDownloadController(PeerNodeType::kP2p)->Reset();
  }
}

}  // namespace kelt_pcdn::main_access
