#pragma once

#include <string>

#include "peer/peer_events.h"
#include "peer/servers/peer_list_query_rsp.h"
#include "protocol/messages/tracker_messages.h"

// Translates a peer-list query and its answer between the engine's records and the tracker's messages.
namespace kelt_pcdn::main_access {

class SdkInfo;

kelt::pcdn::PeerListQueryReqV2 makePeerListQuery(const GetPCDNPeerListEvent& event, const SdkInfo& info);
PCDNPeerListQueryRsp readPeerListAnswer(const kelt::pcdn::PeerListQueryRspV2& answer);

// For the log.
std::string formatPeerListQuery(const kelt::pcdn::PeerListQueryReqV2& request);
std::string FormatPeerItem(const kelt::pcdn::PeerRecordV2& peer);

}  // namespace kelt_pcdn::main_access
