#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/average_calculator.h"
#include "base/task_scope.h"
#include "engine/state/config_key.h"
#include "peer/nodes/peer_node_info.h"

namespace kelt_pcdn::main_access {

class ServerConfig;

// The link budget of one kind of node: how many transfers all tasks together may run. After each measuring cycle it
// moves to one above the most links really used if little was lost, and to one below if much was. Lives on "pcdn_main".
class P2PDownloadController {
 public:
  // Counts the links that the tasks have open to nodes of a kind.
  using LinkCounter = std::function<uint32_t(PeerNodeType)>;

  P2PDownloadController(PeerNodeType nodeType, std::shared_ptr<common::WorkThread> mainThread,
                        const ServerConfig& config, LinkCounter countRealLinks);
  ~P2PDownloadController();

  uint32_t GetTheoryP2pLinkNum() const { return theory_p2p_link_num_; }

  // Adds what a peer's ping has told about its recent packets.
  void Update(uint64_t peerId, uint32_t sent, uint32_t recv);
  // The work of one tick: samples the links in use, and ends the cycle if it is ripe.
  void LinkNumOnTimeout(uint32_t now);

  // For when the start value, or the length of the long cycle, has been configured anew.
  void Reset();
  void OnRealP2pLinkNumUpdate();

 private:
  struct Packets {
    uint64_t sent = 0;
    uint64_t recv = 0;

    uint32_t lossRate() const;  // in 1/10000
  };

  void postTick();
  void RecordRealP2PDownloadLinkNum(uint32_t now);
  bool IsAdjust(uint32_t now) const;
  void Prepare();
  void AdjustDownloadP2pLinkNum();
  void endCycle();
  uint32_t configured(ConfigKey forEdgeNodes, ConfigKey forClients) const;
  const char* name() const { return nodeTypeName(node_type_); }

  const PeerNodeType node_type_;
  const ServerConfig& config_;
  const LinkCounter count_real_links_;

  uint32_t theory_p2p_link_num_;
  uint32_t cycle_start_;
  AverageCalculator real_link_stat_;
  Packets cycle_;
  std::map<uint64_t, Packets> per_peer_;

  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
