#pragma once

#include <cstdint>
#include <string>

#include "peer/nodes/node_sender.h"
#include "peer/nodes/peer_table.h"
#include "peer/nodes/query_callbacks.h"

namespace kelt_pcdn::main_access {

// Ends what is kept for resources that are no longer wanted, on "pcdn_main". A peer stays for as long as it serves
// any resource of ours; after the last one it is told so, and can give our place to another client.
class ResourceReaper {
 public:
  ResourceReaper(const NodeContext& context, PeerTable& table, const NodeSender& sender, QueryCallbacks& callbacks,
                 const EventSender& events)
      : context_(context), table_(table), sender_(sender), callbacks_(callbacks), events_(events) {}

  // A task has given up on one peer for this resource.
  void DeletePunchedPeer(uint64_t peerId, const std::string& resId);

  void DeleteFileInfoWith(const std::string& resId);
  void DeleteTimeoutFileInfo(uint32_t now);
  // False when every channel is in use.
  bool DeleteLongestUseFileInfo();

 private:
  void DeleteRelateResPunchPeer(const std::string& resId);
  void DeletePeerResid(const std::string& resId, PeerNodeType type);
  void dismiss(PeerNodeInfo& node);

  const NodeContext context_;
  PeerTable& table_;
  const NodeSender& sender_;
  QueryCallbacks& callbacks_;
  const EventSender& events_;
};

}  // namespace kelt_pcdn::main_access
