/*
 * Tracks the stage each peer is in: being punched, punched, or barred after a failed attempt. The
 * maps here hold the stage and a few flags, while the node records live in the channel manager, so
 * adding or dropping a peer touches both. PeerPinger asks this table whether a message's source
 * belongs to its peer, confirms peers that answer and drops those that fall silent. Active and
 * passive punched peers count against separate limits.
 */
#include "peer/nodes/peer_table.h"

#include <algorithm>

#include "base/log.h"
#include "base/time_stamp.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "peer/channels/res_channel_mgr.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {

PeerNodePtr PeerTable::punchingNode(uint64_t peerId) const {
  const auto found = punching_.find(peerId);
  return found != punching_.end() ? context_.channels.GetPeerNode(peerId, found->second) : nullptr;
}

// Null also when the entry is here but the channels hold no record for it; PeerPinger then drops
// the entry.
PeerNodePtr PeerTable::punchedNode(uint64_t peerId) const {
  const auto found = punched_.find(peerId);
  return found != punched_.end() ? context_.channels.GetPeerNode(peerId, found->second.type) : nullptr;
}

PeerNodePtr PeerTable::knownNode(uint64_t peerId) const {
  if (PeerNodePtr node = punchedNode(peerId)) return node;
  if (PeerNodePtr node = punchingNode(peerId)) return node;
  if (PeerNodePtr node = context_.channels.GetPeerNode(peerId, PeerNodeType::kPcdn)) return node;
  return context_.channels.GetPeerNode(peerId, PeerNodeType::kP2p);
}

bool PeerTable::isFromPeer(uint64_t peerId, const common::SockAddr& source) const {
  const PeerNodePtr node = knownNode(peerId);
  // A known peer must speak from one of its addresses. An id without a record passes unless it is
  // barred in failed_.
  if (node ? isAt(*node, source) : !failed_.contains(peerId)) return true;
  if (const auto heldBack = drop_log_.pass(nowMs())) {
    LOG_WARN("[node] drop msg, %s is not an address of peer %llu; %u more since", source.Format(), peerId, *heldBack);
  }
  countDropped();
  return false;
}

bool PeerTable::isAt(const PeerNodeInfo& node, const common::SockAddr& source) const {
  return node.isAt(source, context_.self.getLocalAddr().natIp);
}

bool PeerTable::isExactlyAt(const PeerNodeInfo& node, const common::SockAddr& source) const {
  return node.isExactlyAt(source, context_.self.getLocalAddr().natIp);
}

void PeerTable::countDropped() const {
  context_.stats.current().addStat(GlobalStat::kPeerMessagesDropped, 1);
  ++dropped_;
}

bool PeerTable::IsPunchingFull() const {
  return active_punched_num_ >= workableConfig(context_.config, ConfigKey::kMaxActivePunched);
}

// Passive peers are the punched ones that are not active: with 12 punched and 5 active, a limit of
// 7 is reached. The subtraction relies on active_punched_num_ never exceeding the entries.
bool PeerTable::IsPunchedFull() const {
  return punched_.size() - active_punched_num_ >= workableConfig(context_.config, ConfigKey::kMaxPassivePunched);
}

void PeerTable::startPunching(const PeerNodePtr& node) {
  punching_[node->peerId] = node->nodeType;
  context_.channels.SetPeerNode(node->peerId, node, node->nodeType);
}

void PeerTable::dropPunching(uint64_t peerId) {
  if (const auto entry = punching_.extract(peerId)) context_.channels.DeletePeerNode(peerId, entry.mapped());
}

void PeerTable::failPunching(uint64_t peerId, uint32_t now) {
  // A repeated failure overwrites the time, so the bar runs from the latest one.
  failed_[peerId] = now;
  dropPunching(peerId);
}

void PeerTable::CheckClearPunchFailedPeerNode(uint32_t now) {
  const uint32_t barredMs = Utils::secondsToMs(workableConfig(context_.config, ConfigKey::kPunchFailedKeepSec));
  forEachPeer(failed_, [&](uint64_t peerId) {
    if (!isTimeAfter(now, failed_[peerId] + barredMs)) return;
    LOG_DEBUG("[node] clearPunchFailedPeerNode peerid: %llu", peerId);
    failed_.erase(peerId);
  });
}

void PeerTable::AddPunchedPeer(const PeerNodePtr& node, bool isActive, uint32_t now, bool confirmed) {
  if (!node || (IsPunchingFull() && IsPunchedFull()) || isPunched(node->peerId)) return;
  LOG_INFO("[node] add punched peer info, peerid: %llu, type:%u, local: %s, nat: %s, isuse_wan: %u, node_type:%u",
           node->peerId, node->nodeType, node->lanAddr.Format(), node->wanAddr.Format(), node->isWan, node->nodeType);
  // Stamped as if just pinged and heard: the first periodic ping waits a full interval, and the
  // silence limit starts now. A zero lastRecvTime would exempt the peer from CheckPeerTimeout.
  node->lastPingTime = now;
  node->lastRecvTime = now;

  // Left among those being punched, it would in time be declared failed and lose its record.
  stopPunching(node->peerId);
  punched_[node->peerId] = {node->nodeType, isActive, confirmed, now};
  if (isActive) ++active_punched_num_;

  context_.channels.SetPeerNode(node->peerId, node, node->nodeType);
  for (const auto& [resId, ranges] : node->resRanges) context_.channels.AddPunchedPeer(resId, node->nodeType, node);
}

bool PeerTable::isConfirmed(uint64_t peerId) const {
  const auto found = punched_.find(peerId);
  return found != punched_.end() && found->second.confirmed;
}

void PeerTable::confirm(uint64_t peerId) {
  if (const auto found = punched_.find(peerId); found != punched_.end()) found->second.confirmed = true;
}

// Answers what makeRoomForPassive would return, without evicting anyone.
bool PeerTable::hasRoomForPassive() const {
  return !IsPunchedFull() || std::ranges::any_of(punched_, [](const auto& entry) {
    return !entry.second.isActive && !entry.second.confirmed;
  });
}

bool PeerTable::makeRoomForPassive() {
  if (!IsPunchedFull()) return true;
  auto oldest = punched_.end();
  for (auto entry = punched_.begin(); entry != punched_.end(); ++entry) {
    const Punched& state = entry->second;
    if (state.isActive || state.confirmed) continue;
    // The unconfirmed passive peer with the earliest since goes: of 100 and 250, the one from 100.
    // Active and confirmed peers are never evicted here.
    if (oldest == punched_.end() || isTimeAfter(oldest->second.since, state.since)) oldest = entry;
  }
  if (oldest == punched_.end()) return false;
  LOG_INFO("[node] peer %llu gives way, it never answered our ping", oldest->first);
  dropPunched(oldest->first);
  return true;
}

bool PeerTable::cameToUs(uint64_t peerId) const {
  const auto found = punched_.find(peerId);
  return found != punched_.end() && !found->second.isActive;
}

void PeerTable::UpdatePeerInteract(uint64_t peerId, vex_vp2p::Command command, uint32_t now) {
  if (const PeerNodePtr node = punchedNode(peerId)) node->UpdateInteract(command, now, 1);
}

// Returns true once the node has no resources left. resId is read again after the erase, so it
// must not refer to the key stored in resRanges.
bool PeerTable::takeResource(PeerNodeInfo& node, const std::string& resId) {
  node.resRanges.erase(resId);
  context_.channels.RemovePunchedPeer(resId, node.peerId);
  return node.resRanges.empty();
}

void PeerTable::dropPunched(uint64_t peerId) {
  // Taking the entry out first makes a second call harmless and lowers the active count only once.
  const auto entry = punched_.extract(peerId);
  if (!entry) return;
  if (entry.mapped().isActive) --active_punched_num_;
  context_.channels.RemovePunchedPeerFromAll(peerId);
  context_.channels.DeletePeerNode(peerId, entry.mapped().type);
}

void PeerTable::forget(uint64_t peerId) {
  dropPunched(peerId);
  punching_.erase(peerId);
  failed_.erase(peerId);
  // A record can exist under either type without a punched entry, so both are deleted.
  context_.channels.DeletePeerNode(peerId, PeerNodeType::kPcdn);
  context_.channels.DeletePeerNode(peerId, PeerNodeType::kP2p);
}

void PeerTable::clear() {
  punching_.clear();
  punched_.clear();
  failed_.clear();
  // The entries were not removed through dropPunched, so the count is reset by hand.
  active_punched_num_ = 0;
  context_.channels.Sweep();
}

}  // namespace kelt_pcdn::main_access
