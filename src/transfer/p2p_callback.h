#pragma once

#include <cstdint>
#include <memory>

#include "base/download_stats.h"
#include "base/mem_buffer.h"
#include "base/sock_addr.h"
#include "transfer/p2p_error.h"

namespace kelt_pcdn::p2plib {

// The record that accompanies the end of a transfer. It carries no values of the transfer (those
// are in P2pStatsMgr), so a receiver has no need to copy it.
struct P2pTaskStat : common::DownloaderStat {
  P2pTaskStat() { counters[0] = 10000; }
};

// Receives the outcome of transfers. Both calls come on "pcdn_udp" with the module's lock held:
// post the work to another thread and return. None comes after onPeerDone, nor after stopTask has
// returned.
class IP2PCallback {
 public:
  // A gapless run of whole packets at the absolute `offset`. Runs come in any order, need not be
  // whole pieces and never overlap. `data` now belongs to the receiver, who may keep it.
  // `msgCount` is the number of messages from the peer since the previous run.
  virtual void onPeerData(uint32_t p2pTaskId, uint64_t offset, std::shared_ptr<common::MemBuffer> data,
                          uint64_t msgCount) = 0;

  // With P2P_OK every byte of the range has been handed over. `stat` is valid during the call.
  virtual void onPeerDone(uint32_t p2pTaskId, eP2PError result, const P2pTaskStat* stat) = 0;

  // The peer's answers or data for the transfer come from `at`, another port of its IP, where its NAT may have moved
  // it. Nothing goes there before the peer has answered there; the receiver may ask it.
  virtual void onPeerElsewhere(uint32_t /*p2pTaskId*/, uint64_t /*peerId*/, const common::SockAddr& /*at*/) {}

  virtual ~IP2PCallback() = default;
};

}  // namespace kelt_pcdn::p2plib
