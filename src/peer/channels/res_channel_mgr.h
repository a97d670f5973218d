#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/event_bus.h"
#include "peer/channels/p2p_download_controller.h"
#include "peer/channels/pcdn_res_channel.h"
#include "peer/nodes/peer_node_info.h"

namespace kelt_pcdn::main_access {

// Owns the record of every known node, the channel of every resource and the two link budgets. Sends
// ResFileSizeUpdateEvent. Lives on "pcdn_main".
class ResChannelMgr : public EventSender, public signals::Receiver {
 public:
  using ChannelPtr = std::shared_ptr<PCDNResChannel>;

  ResChannelMgr(const std::shared_ptr<common::WorkThread>& mainThread, const ServerConfig& config, StatsRegistry& stats,
                const P2PDownloadController::LinkCounter& countRealLinks);

  // There is one table to a node type. Nothing is kept for a type that we do not know.
  PeerNodePtr GetPeerNode(uint64_t peerId, PeerNodeType type) const { return nodeEntry(peerId, type); }
  // The same without sharing the record, for the data path. Valid until the table changes.
  PeerNodeInfo* findPeerNode(uint64_t peerId, PeerNodeType type) const { return nodeEntry(peerId, type).get(); }
  void SetPeerNode(uint64_t peerId, PeerNodePtr node, PeerNodeType type);
  void DeletePeerNode(uint64_t peerId, PeerNodeType type);

  // Only edge nodes have channels.
  void GenResChannel(const ChannelInfo& info);
  void DeleteResChannel(const std::string& resId);
  ChannelPtr GetResChannel(const std::string& resId, PeerNodeType type = PeerNodeType::kPcdn) const;

  // A resource without a channel wants no peers: both of these answer true for it.
  bool IsEnoughPeerNum(const std::string& resId, PeerNodeType type) const;
  bool IsDisableQueryPeer(const std::string& resId, PeerNodeType type) const;

  ResChannel::PeerIds GetPunchedPeers(const std::string& resId, PeerNodeType type) const;
  void AddPunchedPeer(const std::string& resId, PeerNodeType type, const PeerNodePtr& node);
  void RemovePunchedPeer(const std::string& resId, uint64_t peerId);
  void RemovePunchedPeerFromAll(uint64_t peerId);

  // Both answer with resource ids, and pass over the channels that a task is using.
  std::string SelectLongestUnusedChannel() const;
  std::vector<std::string> CollectIdleChannels(uint32_t now) const;

  void PostFileSizeUpdate(const std::string& resId, uint64_t fileSize);
  // Forgets every peer and every unused channel, for when the network has changed.
  void Sweep();

  // Empty for a type that we do not know.
  std::shared_ptr<P2PDownloadController> GetDownloadController(PeerNodeType type) const;
  // Tells the link budgets about the pushed keys that they do not read afresh.
  void onConfigChanged(ConfigKey key);

 private:
  static constexpr size_t kNodeTypes = 2;

  const PeerNodePtr& nodeEntry(uint64_t peerId, PeerNodeType type) const;

  const ServerConfig& config_;
  StatsRegistry& stats_;
  const PeerNodePtr no_node_;
  std::array<std::unordered_map<uint64_t, PeerNodePtr>, kNodeTypes> nodes_;
  std::unordered_map<std::string, ChannelPtr> channels_;
  std::array<std::shared_ptr<P2PDownloadController>, kNodeTypes> controllers_;
};

}  // namespace kelt_pcdn::main_access
