#pragma once

#include <cstdint>

#include "base/work_thread.h"
#include "engine/state/server_config.h"
#include "protocol/base_msg.h"
#include "protocol/messages/transfer_messages.h"
#include "transfer/p2p_req.h"
#include "transfer/p2p_stats_mgr.h"

namespace kelt_pcdn::p2plib {

// What a link needs of the module around it. With this and a `now` passed into every call, a link
// touches no socket, thread or clock of its own.
class LinkHost {
 public:
  virtual const main_access::ServerConfig& config() const = 0;
  // The manager that all counters go to at present.
  virtual P2pStatsMgr& stats() = 0;
  virtual void sendToPeer(vex_vp2p::BaseMsg& message, const P2PReq& req) = 0;
  // The range request did not fit its frame as it was, and `sent` is what the peer gets instead.
  virtual void noteRequestCut(const P2PReq& req, const vex_vp2p::PeerRangeReq& sent) = 0;
  // A message that carries the transfer's id came from `at`, another port of the peer's IP.
  virtual void notePeerElsewhere(const P2PReq& req, const common::SockAddr& at) = 0;

  // Calls the link's OnRangeRspTimeout after the delay.
  virtual common::TaskId startRspTimer(uint32_t p2pTaskId, uint32_t delayMs) = 0;
  // Leaves `timer` at kNoTask.
  virtual void cancelRspTimer(common::TaskId& timer) = 0;

 protected:
  ~LinkHost() = default;
};

}  // namespace kelt_pcdn::p2plib
