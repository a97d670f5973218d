#pragma once

#include "peer/channels/res_channel.h"

namespace kelt_pcdn::main_access {

struct PCDNPeerListQueryRsp;

// The channel of a resource on the edge-node network: it knows what that network's tracker means by its answers.
class PCDNResChannel final : public ResChannel {
 public:
  PCDNResChannel(const ChannelInfo& info, ResChannelMgr& owner, const ServerConfig& config, StatsRegistry& stats);
  ~PCDNResChannel() override;

  bool IsQueryRefused() const override;
  // Takes the code, interval and file size of an answer. Its peers are the node manager's business.
  void OnPeerListQueryRsp(const PCDNPeerListQueryRsp& answer);
};

}  // namespace kelt_pcdn::main_access
