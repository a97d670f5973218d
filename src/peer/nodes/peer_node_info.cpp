/*
 * Keeps the record of one remote node current: its addresses, the ranges it holds, its packet
 * counts and the pings that await an answer. Packet counts become loss samples when a ping report
 * arrives, and these samples, with the round trip times, give the score by which IsBetter compares
 * nodes. No method takes a lock, so calls must stay on "pcdn_main".
 */
#include "peer/nodes/peer_node_info.h"

#include <algorithm>

#include "base/log.h"
#include "base/utils.h"
#include "peer/nodes/peer_score.h"
#include "platform/random.h"

namespace kelt_pcdn::main_access {
namespace {

bool isPunch(vex_vp2p::Command command) {
  return command == vex_vp2p::Command::kPunchNodeReq || command == vex_vp2p::Command::kPunchNodeRsp;
}

}  // namespace

const char* nodeTypeName(PeerNodeType type) {
  switch (type) {
    case PeerNodeType::kPcdn: return "pcdn";
    case PeerNodeType::kP2p: return "p2p";
  }
  return "unknown";
}

std::string PeerNodeInfo::ToString() const {
  return formatText(" peerId %llu local %s v4 %s v6 %s stun %s isWan %u punchTimes %u", peerId, lanAddr.Format(),
                    wanAddr.Format(), ipv6Addr.Format(), stunAddr.Format(), isWan, punchTimes);
}

const common::SockAddr& PeerNodeInfo::address(bool ipv6Usable, bool useWan) const {
  if (ipv6Usable && !ipv6Addr.isEmpty()) return ipv6Addr;
  return useWan ? wanAddr : lanAddr;
}

bool PeerNodeInfo::sharesOurNat(uint32_t ownPublicIp) const {
  // An ownPublicIp of 0 matches no node, so until our own address is known no LAN address counts.
  return ownPublicIp != 0 && wanAddr.isV4Mapped() && wanAddr.ipv4() == ownPublicIp;
}

bool PeerNodeInfo::isAt(const common::SockAddr& source, uint32_t ownPublicIp) const {
  const common::IPAddress& ip = source.getIPAddress();
  if (ip == wanAddr.getIPAddress() || ip == ipv6Addr.getIPAddress()) return true;
  return ip == lanAddr.getIPAddress() && sharesOurNat(ownPublicIp);
}

bool PeerNodeInfo::isExactlyAt(const common::SockAddr& source, uint32_t ownPublicIp) const {
  return source == wanAddr || source == ipv6Addr || (source == lanAddr && sharesOurNat(ownPublicIp));
}

void PeerNodeInfo::UpdateAddr(uint32_t ip, uint16_t port) {
  if (ip == 0 || port == 0) return;
  (isWan ? wanAddr : lanAddr).set(ip, port);
  LOG_DEBUG("[node] nodeId %llu update %s addr: %s:%u", peerId, isWan ? "wan" : "lan", Utils::ipToString(ip), port);
}

void PeerNodeInfo::UpdateAddr(const common::SockAddr& source) {
  if (source.isV4Mapped()) {
    UpdateAddr(source.ipv4(), source.getPort());
  } else if (!source.isEmpty()) {
    ipv6Addr = source;
  }
}

void PeerNodeInfo::AddResRange(const std::string& resId, const RangeMap& ranges) {
  const auto [known, isNew] = resRanges.try_emplace(resId, ranges);
  if (isNew) {
    LOG_DEBUG("[p2p] nodeId %llu addResRange, add new res, resId %s rangeSize %zu", peerId, resId, ranges.size());
    return;
  }
  for (const auto& [start, end] : ranges) {
    // With 0-100 known, a report of 0-200 and 300-400 adds only 300-400; the longer end is not
    // taken over.
    if (!known->second.try_emplace(start, end).second) continue;
    LOG_DEBUG("[p2p] nodeId %llu addResRange, update res range, resId %s range:[%llu-%llu] rangeSize %zu", peerId,
              resId, start, end, ranges.size());
  }
}

void PeerNodeInfo::UpdatePeerProtocolType(uint64_t bits) {
  protocolType |= bits;
  LOG_INFO("[PeerNodeInfo] peerid:%lluupdate protocol type:%llu,now type:%llu", peerId, bits, protocolType);
}

void PeerNodeInfo::countSentMsg(vex_vp2p::Command command) {
  if (!isPunch(command)) ++sentMsgCount;
}

void PeerNodeInfo::UpdateInteract(vex_vp2p::Command command, uint32_t now, uint64_t count) {
  // Punch messages do count as a sign of life, though not toward the loss.
  lastRecvTime = now;
  if (!isPunch(command)) recvSinceReport += static_cast<uint32_t>(count);
}

PingSample PeerNodeInfo::RecordPingReport(uint32_t reportedTotal, uint32_t now) {
  const uint32_t sent = Utils::diffOrZero(lastReportedSent, reportedTotal);
  // Capped so that a sample never shows more arrivals than sendings: 50 sent and 53 received gives
  // 50 of 50.
  const PingSample sample{sent, std::min(recvSinceReport, sent)};
  // The baseline moves before the sample is judged, so a rejected report does not distort the
  // next. With 5000 sent, 4 arrivals are rejected, as 4000 is below 5000, and 5 are accepted.
  lastReportedSent = reportedTotal;
  recvSinceReport = 0;

  if (!sample.isPlausible()) return {};
  sentStat.add(sample.sent, now);
  recvStat.add(sample.recv, now);
  return sample;
}

uint32_t PeerNodeInfo::notePingSent(uint32_t now) {
  // The ninth ping pushes out the oldest, whose answer, should it still come, is then treated as
  // unknown.
  if (awaitedPings.size() == kAwaitedPings) awaitedPings.erase(awaitedPings.begin());
  const uint32_t stamp = platform::unguessable32();
  awaitedPings.push_back({stamp, now});
  return stamp;
}

std::optional<uint32_t> PeerNodeInfo::takePingAnswer(uint32_t echoedStamp) {
  const auto awaited = std::ranges::find(awaitedPings, echoedStamp, &AwaitedPing::stamp);
  if (awaited == awaitedPings.end()) return std::nullopt;
  // Copied first, since erase invalidates the iterator. Erasing makes a second echo of the same
  // stamp find nothing.
  const uint32_t sentAt = awaited->sentAt;
  awaitedPings.erase(awaited);
  return sentAt;
}

uint32_t PeerNodeInfo::score() const { return PeerScore(averageRtt(), sentStat.getSum(), recvStat.getSum()); }

bool PeerNodeInfo::IsBetter(const PeerNodeInfo& other) const {
  const uint32_t mine = score();
  const uint32_t theirs = other.score();
  // Because of the random tie, two calls may disagree, so this is not a valid ordering for
  // std::sort.
  return mine != theirs ? mine < theirs : Utils::randomHit(50);
}

std::vector<common::SockAddr> parseHttpEndpoints(std::string_view text) {
  std::vector<common::SockAddr> endpoints;
  std::vector<std::string> items;
  std::vector<std::string> parts;
  Utils::split(items, text, ";");
  for (const std::string& item : items) {
    Utils::split(parts, item, ":");
    // Drops items without a port, and IPv6 addresses too, as their colons make more than two
    // parts.
    if (parts.size() != 2) continue;
    const auto port = static_cast<uint16_t>(Utils::strToUint32(parts[1]));
    common::SockAddr endpoint;
    if (endpoint.setIp(parts[0], port) && !endpoint.isEmpty()) endpoints.push_back(endpoint);
  }
  return endpoints;
}

}  // namespace kelt_pcdn::main_access
