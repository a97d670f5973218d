#include "peer/servers/peer_list_query.h"

#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/state/sdk_info.h"

namespace kelt_pcdn::main_access {
namespace {

// Keys of the extension maps.
constexpr const char* kCacheKey = "cache_key";
constexpr const char* kType = "type";
constexpr const char* kIpv6 = "ipv6";
constexpr const char* kIpv6Address = "nat6";

constexpr bool carriesQueryInterval(TrackerResult result) {
  return !isFinalRefusal(result) && result != TrackerResult::kQualifiedOk;
}

PeerNodeInfo readPeer(const kelt::pcdn::PeerRecordV2& peer, const std::string& resId) {
  PeerNodeInfo node;
  node.peerId = peer.peerId;
  node.wanAddr.set(peer.natIp, peer.natPort);
  node.lanAddr.set(peer.localIp, peer.localPort);
  node.stunAddr.set(peer.stunIp, peer.stunPort);
  if (const auto text = peer.extInfo.find(kIpv6Address); text != peer.extInfo.end()) node.ipv6Addr.parse(text->second);
  node.upSubStreamNum = peer.wanSubstreamNum;
  node.capabilityFlags = peer.flags;
  node.natType = peer.natType;
  node.resRanges[resId] = peer.ranges;
  node.extInfo = peer.extInfo;
  node.httpKey = peer.httpKey;
  node.httpsKey = peer.httpsKey;
  node.quicKey = peer.quicKey;
  LOG_INFO("[PcdnTrackerMgr] OnPeerListQueryRspV2, resId:%s  peerId:%llu, nat[%s] local[%s], v6[%s]", resId,
           node.peerId, node.wanAddr.Format(), node.lanAddr.Format(), node.ipv6Addr.Format());
  return node;
}

}  // namespace

kelt::pcdn::PeerListQueryReqV2 makePeerListQuery(const GetPCDNPeerListEvent& event, const SdkInfo& info) {
  kelt::pcdn::PeerListQueryReqV2 request;
  request.identity = info.getPeerIdent();
  request.isp = info.getIsp();
  request.province = info.getProvince();
  request.natType = static_cast<uint8_t>(info.getNatType());
  request.querySeq = static_cast<uint8_t>(event.querySeq);
  request.key = event.channelInfo.url;
  request.rangeStart = event.rangeStart;
  request.rangeEnd = event.rangeEnd;
  request.need = event.need;
  request.exclude = event.exclude;
  request.extInfo = {{kCacheKey, event.channelInfo.cacheKey}, {kType, "1"}};
  if (info.isIpv6Enable()) request.extInfo[kIpv6] = "";
  return request;
}

PCDNPeerListQueryRsp readPeerListAnswer(const kelt::pcdn::PeerListQueryRspV2& answer) {
  PCDNPeerListQueryRsp outcome;
  outcome.retCode = static_cast<TrackerResult>(answer.result);
  outcome.uniKey = answer.key;
  outcome.resId = answer.resId;
  for (const kelt::pcdn::PeerRecordV2& peer : answer.peers) outcome.peers.push_back(readPeer(peer, answer.resId));
  outcome.fileSize = answer.fileSize;
  outcome.queryInterval = carriesQueryInterval(outcome.retCode) ? answer.queryInterval : 0;
  return outcome;
}

std::string formatPeerListQuery(const kelt::pcdn::PeerListQueryReqV2& request) {
  // A URL without a file name is its own cache key, so that is masked as well.
  return formatText(
      "querySeq %u uni_key_ %s range:[%llu-%llu] need %u exclude %u isp %u prov %u nat %u m_extInfo[type]: %s, "
      "m_extInfo[cache_key]: %s support_ipv6:%d",
      request.querySeq, maskUrl(request.key), request.rangeStart, request.rangeEnd, request.need,
      request.exclude.size(), request.isp, request.province, request.natType, request.extInfo.at(kType),
      maskUrl(request.extInfo.at(kCacheKey)), request.extInfo.contains(kIpv6));
}

std::string FormatPeerItem(const kelt::pcdn::PeerRecordV2& peer) {
  std::string ranges;
  for (const auto& [start, end] : peer.ranges)
    ranges += formatText("%s%llu-%llu", ranges.empty() ? "" : " ", start, end);
  return formatText(
      "(peerId %llu ver %u dev %u localIp %s:%u natIp %s:%u stunIp %s:%u natType %u availNum %u ranges %s)",
      peer.peerId, peer.version, peer.devType, Utils::ipToString(peer.localIp), peer.localPort,
      Utils::ipToString(peer.natIp), peer.natPort, Utils::ipToString(peer.stunIp), peer.stunPort, peer.natType,
      peer.wanSubstreamNum, ranges);
}

}  // namespace kelt_pcdn::main_access
