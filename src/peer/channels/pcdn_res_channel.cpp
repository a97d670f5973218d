#include "peer/channels/pcdn_res_channel.h"

#include "base/log.h"
#include "peer/servers/peer_list_query_rsp.h"

namespace kelt_pcdn::main_access {

PCDNResChannel::PCDNResChannel(const ChannelInfo& info, ResChannelMgr& owner, const ServerConfig& config,
                               StatsRegistry& stats)
    : ResChannel(info, owner, config, stats) {
  LOG_INFO("[PCDNResChannel] create PCDNResChannel, resid:%s", resId);
}

PCDNResChannel::~PCDNResChannel() { LOG_INFO("[PCDNResChannel] ~PCDNResChannel, resid:%s", resId); }

bool PCDNResChannel::IsQueryRefused() const {
  return HasAnswered() && (GetRetCode() == TrackerResult::kNoResource || GetRetCode() == TrackerResult::kNoPeer);
}

void PCDNResChannel::OnPeerListQueryRsp(const PCDNPeerListQueryRsp& answer) {
  const TrackerResult code = answer.retCode;
  ClearQuerying();
  SetQueryInterval(answer.queryInterval);
  SetRetCode(code);
  AddAnsweredPeerNum(static_cast<uint32_t>(answer.peers.size()));
  if (code == TrackerResult::kNotSent) {
    LOG_ERROR("resid:%s tracker not ready!\n", resId);
    return;
  }

  if (!HasAnswered()) {
    SetAnswered();
    if (code == TrackerResult::kOk && answer.peers.empty()) {
      LOG_ERROR("[PCDNResChannel] PeerListQueryRsp ret_code is 0,but has empty list,res_id %s", resId);
    }
  }

  const bool noPeer = code == TrackerResult::kNoPeer;
  if (isSuccess(code) || isFinalRefusal(code) || noPeer) TryUpdateFileSize(answer.fileSize);
  if (isFinalRefusal(code) || (noPeer && IsPunchedPeerEmpty())) SetDisableQueryPeer();
}

}  // namespace kelt_pcdn::main_access
