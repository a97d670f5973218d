#include "peer/nodes/resource_reaper.h"

#include "base/log.h"
#include "peer/channels/res_channel_mgr.h"

namespace kelt_pcdn::main_access {

void ResourceReaper::DeletePunchedPeer(uint64_t peerId, const std::string& resId) {
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!node) return;
  const bool wasLast = table_.takeResource(*node, resId);
  LOG_INFO("[node] delete res_id %s from peerId %llu, current res_id_to_range_map size:%zu", resId, peerId,
           node->resRanges.size());
  if (!wasLast) return;
  dismiss(*node);
  LOG_INFO("[node] deletePunchedPeer, peerId %llu res_id %s, curr punched size:%zu", peerId, resId,
           table_.punchedPeers().size());
}

void ResourceReaper::DeleteFileInfoWith(const std::string& resId) {
  DeleteRelateResPunchPeer(resId);
  if (callbacks_.HasCallback(resId)) LOG_ERROR("Trigger callback On DeleteFileInfoWith,res_id %s", resId);
  callbacks_.TriggerCallback(PeerQueryResult::kAbandoned, resId);
  events_.Send(CancelGetPeerListEvent{{}, resId});
  events_.Send(CancelGetP2PPeerListEvent{{}, resId});
  LOG_INFO("[node] delete p2pChannel, res_id %s", resId);
  context_.channels.DeleteResChannel(resId);
}

void ResourceReaper::DeleteTimeoutFileInfo(uint32_t now) {
  for (const std::string& resId : context_.channels.CollectIdleChannels(now)) {
    LOG_INFO("[node] DeleteTimeoutFileInfo,res_id %s", resId);
    DeleteFileInfoWith(resId);
  }
}

bool ResourceReaper::DeleteLongestUseFileInfo() {
  const std::string resId = context_.channels.SelectLongestUnusedChannel();
  if (resId.empty()) return false;
  LOG_INFO("DeleteLongestUseFileInfo,res_id %s.", resId);
  DeleteFileInfoWith(resId);
  return true;
}

void ResourceReaper::DeleteRelateResPunchPeer(const std::string& resId) {
  DeletePeerResid(resId, PeerNodeType::kPcdn);
  DeletePeerResid(resId, PeerNodeType::kP2p);
  forEachPeer(table_.punchingPeers(), [&](uint64_t peerId) {
    const PeerNodePtr node = table_.punchingNode(peerId);
    if (!node || !table_.takeResource(*node, resId)) return;
    LOG_INFO("[node] deleteRelateResPunchPeer, punching peerId %llu res_id %s", peerId, resId);
    dismiss(*node);
  });
}

void ResourceReaper::DeletePeerResid(const std::string& resId, PeerNodeType type) {
  for (const uint64_t peerId : context_.channels.GetPunchedPeers(resId, type)) {
    if (!table_.isPunched(peerId)) continue;
    const PeerNodePtr node = table_.punchedNode(peerId);
    if (!node) {
      LOG_ERROR("[node] BUG: Empty peer info. peerid:%llu", peerId);
    } else if (table_.takeResource(*node, resId)) {
      LOG_INFO("[node] deleteRelateResPunchPeer, punched peerId %llu res_id %s, node type:%u", peerId, resId,
               node->nodeType);
      dismiss(*node);
    }
  }
}

void ResourceReaper::dismiss(PeerNodeInfo& node) {
  sender_.notifyPartnerLeaveP2pNet(node, PeerLeaveReason::kResource404);
  table_.dropPunching(node.peerId);
  table_.dropPunched(node.peerId);
}

}  // namespace kelt_pcdn::main_access
