#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "transfer/bw_composition.h"

namespace kelt_pcdn::p2plib {

// The counters of the peer transfer; their report keys are in p2p_stats_mgr.cpp. Times are in
// milliseconds. "Wire" bytes are whole messages, all other bytes are payload.
enum class P2pStat : uint8_t {
  // Transfers and links.
  kTasksStarted,
  kTasksStartedV6,
  kTaskBytes,
  kLinks,
  kLinksV6,
  kLinkBytes,
  kLinkBytesV6,
  kSucceeded,
  kSucceededV6,
  kSucceededBytes,
  kSucceededBytesV6,
  kSucceededMs,
  kSucceededMsV6,
  kFailed,
  kFailedV6,
  kFailedEmpty,
  kCancelled,
  kEndedBytes,
  kEndedMs,

  // Links by how they failed.
  kEndStopped,
  kEndDownFail,
  kEndRecvTimeout,
  kEndRspTimeout,
  kEndNoBandwidth,
  kEndNoFile,
  kEndNoData,
  kEndRateLimit,
  kEndRefused,

  // Range requests and their answers.
  kRequests,
  kAcceptedFirstTry,
  kAccepted,
  kRefusedNoBandwidth,
  kRefusedNoFile,
  kRefusedNoData,
  kRefusedRateLimit,
  kRspTimeouts,
  kRspWireBytes,

  // Data.
  kWireBytes,
  kDiscardedWireBytes,
  kPacketsChecked,
  kPacketsRefused,
  kValidBytes,
  kRefusedBytes,
  kResentBytes,
  kDuplicateBytes,
  kDuplicateResentBytes,
  kPostedBytes,
  kPostedResentBytes,
  kNeverPostedBytes,
  kNoTaskBytes,

  // Acknowledgements, and their entries that reach past the end of the range.
  kAcks,
  kAckMisplaced,
  kAckOverrunBehind,
  kAckOverrunGap,
  kAckOverrunTail,

  // The wait for the first packet.
  kFirstPackets,
  kFirstPacketMs,

  // Complete links: over their life, from the first request, and from the first packet.
  kCompleteBytes,
  kCompleteMs,
  kFromRequestMs,
  kFromRequestBytes,
  kFromRequestSpeed,
  kFromDataMs,
  kFromDataBytes,
  kFromDataSpeed,

  // Histograms of milliseconds, one wrapping byte to a bucket.
  kPacketGapHistogram,
  kFirstRequestDelayHistogram,
  kLastRequestDelayHistogram,

  kCount,
};

// The counters of one kind of peer.
class P2pStatBlock {
 public:
  void add(P2pStat field, uint64_t value) {
    if (field < P2pStat::kPacketGapHistogram) {
      counters_[static_cast<size_t>(field)] += value;
    } else if (value != 0) {
      addSample(field, value);
    }
  }
  void addComposition(const BwComposition& composition);

  uint64_t operator[](P2pStat field) const { return counters_[static_cast<size_t>(field)]; }
  // Nothing was counted: bytes go on arriving and being handed over in periods in which no link starts or ends.
  bool isEmpty() const;

  // Writes every counter under `base` + its key.
  void writeTo(std::map<uint32_t, uint32_t>& report, uint32_t base) const;

 private:
  void addSample(P2pStat histogram, uint64_t ms);

  std::array<uint64_t, static_cast<size_t>(P2pStat::kCount)> counters_{};
  std::map<BwcType, uint64_t> composition_;
};

// The transfer counters of one billing id since its last report. It has no lock: every caller
// already holds the module's.
class P2pStatsMgr {
 public:
  void add(P2pStat field, uint64_t value, bool isP2P) { block(isP2P).add(field, value); }
  void addTaskStat(const BwComposition& composition, bool isP2P) { block(isP2P).addComposition(composition); }
  uint64_t get(P2pStat field, bool isP2P) const { return (isP2P ? peer_block_ : edge_block_)[field]; }

  // Reports each block that counted anything, and starts it afresh.
  void LoadStat(std::map<uint32_t, uint32_t>& report);

 private:
  P2pStatBlock& block(bool isP2P) { return isP2P ? peer_block_ : edge_block_; }

  P2pStatBlock edge_block_;
  P2pStatBlock peer_block_;
};

}  // namespace kelt_pcdn::p2plib
