/*
 * Gathers transfer counters and turns them into a map of numeric report keys, separately for edge
 * nodes and client peers. Single values come in through a block's add, which passes histogram
 * samples on to addSample, and whole compositions through addComposition. LoadStat then visits
 * both blocks, writes each one that counted something under its own key base and clears it, so
 * that a report covers only what came since the one before.
 */
#include "transfer/p2p_stats_mgr.h"

#include <algorithm>
#include <span>
#include <utility>

namespace kelt_pcdn::p2plib {
namespace {

using enum P2pStat;

// Added to a block's keys: kTasksStarted, key 1, is reported as 3001 for edge nodes and as 7001
// for client peers. The largest key in the tables, 2105, gives 5105 for edge nodes, which stays
// below the peers' range.
constexpr uint32_t kEdgeBase = 3000;
constexpr uint32_t kPeerBase = 7000;
// Start of the keys numbered by enum value. A composition type must stay below 100, or its key
// would run into the rates at 900.
constexpr uint32_t kCompositionKeys = 800;
constexpr uint32_t kRateKeys = 900;
constexpr uint32_t kTransferActiveKey = 1410;  // The one key without a base.

struct CounterKey {
  P2pStat field;
  uint32_t key;
};

// A counter missing both here and in kRates never reaches a report. kWireBytes stands in both, as
// a total and as a rate.
constexpr CounterKey kCounterKeys[] = {
    {kTasksStarted, 1},
    {kSucceeded, 2},
    {kFailed, 3},
    {kCancelled, 4},
    {kSucceededBytes, 5},
    {kSucceededMs, 6},
    {kFailedEmpty, 16},
    {kValidBytes, 21},
    {kPostedBytes, 23},
    {kLinkBytes, 26},
    {kWireBytes, 29},
    {kRequests, 100},
    {kAcceptedFirstTry, 101},
    {kAccepted, 102},
    {kRefusedNoBandwidth, 103},
    {kRefusedNoFile, 104},
    {kRefusedNoData, 105},
    {kRspTimeouts, 106},
    {kFirstRequestDelayHistogram, 107},
    {kLastRequestDelayHistogram, 108},
    {kLinks, 109},
    {kAcks, 111},
    {kPacketGapHistogram, 112},
    {kRefusedRateLimit, 120},
    {kEndStopped, 130},
    {kEndDownFail, 134},
    {kEndRecvTimeout, 137},
    {kEndRspTimeout, 138},
    {kEndNoBandwidth, 139},
    {kEndNoFile, 140},
    {kEndNoData, 141},
    {kEndRateLimit, 143},
    {kEndRefused, 144},
    {kLinksV6, 146},
    {kLinkBytesV6, 147},
    {kFailedV6, 148},
    {kTasksStartedV6, 149},
    {kSucceededV6, 150},
    {kSucceededBytesV6, 152},
    {kSucceededMsV6, 153},
    {kTaskBytes, 516},
    {kCompleteBytes, 606},
    {kCompleteMs, 607},
    {kAckMisplaced, 1200},
    {kAckOverrunBehind, 1201},
    {kAckOverrunGap, 1202},
    {kAckOverrunTail, 1203},
    {kFirstPacketMs, 1500},
    {kFromRequestMs, 1506},
    {kFromRequestBytes, 1507},
    {kFromRequestSpeed, 1508},
    {kFromDataMs, 1512},
    {kFromDataBytes, 1513},
    {kFromDataSpeed, 1514},
    {kFirstPackets, 1524},
    {kPacketsChecked, 2100},
    {kPacketsRefused, 2101},
    {kEndedBytes, 2104},
    {kEndedMs, 2105},
};

// The statistics server expects these keys, but nothing here counts towards them: result codes
// that no link ends with, and two retired figures.
constexpr uint32_t kZeroKeys[] = {131, 132, 133, 135, 136, 142, 145, 151, 750};

struct RateKey {
  P2pStat field;
  BwrType type;
};

constexpr RateKey kRates[] = {
    {kWireBytes, BwrType::kTotal},
    {kValidBytes, BwrType::kRecvValid},
    {kPostedBytes, BwrType::kPost},
    {kNeverPostedBytes, BwrType::kNotPost},
    {kRefusedBytes, BwrType::kPackInvalid},
    {kNoTaskBytes, BwrType::kNoTask},
    {kDuplicateBytes, BwrType::kDup},
    {kResentBytes, BwrType::kRecvValidResend},
    {kPostedResentBytes, BwrType::kPostResend},
    {kDuplicateResentBytes, BwrType::kDupResend},
    {kRspWireBytes, BwrType::kRangeRsp},
    {kDiscardedWireBytes, BwrType::kDiscarded},
};

// The largest value of each bucket; one more bucket takes the rest.
constexpr uint64_t kGapBuckets[] = {10, 15, 20, 50, 100, 500, 1000};
// A table can have seven limits at most: the bucket for the rest then takes the top byte of the
// 64-bit counter.
constexpr uint64_t kDelayBuckets[] = {50, 100, 200, 500, 1000};

// Rates are per minute, the default report period, whatever period is in force.
uint32_t bitsPerSecond(uint64_t bytes) { return static_cast<uint32_t>(bytes * 8 / 60); }

}  // namespace

void P2pStatBlock::addSample(P2pStat histogram, uint64_t ms) {
  using Limits = std::span<const uint64_t>;
  const Limits limits = histogram == kPacketGapHistogram ? Limits(kGapBuckets) : kDelayBuckets;
  // A value equal to a limit falls into that limit's bucket: a packet gap of 15 ms gives index 1
  // and shift 8, one of 1001 ms index 7 and shift 56.
  const auto shift = 8 * (std::lower_bound(limits.begin(), limits.end(), ms) - limits.begin());
  const uint64_t bucket = uint64_t{0xFF} << shift;
  uint64_t& counter = counters_[static_cast<size_t>(histogram)];
  // Only the bucket's own byte is taken from the sum, so a full one goes from 255 to 0 without a
  // carry into its neighbour.
  counter = (counter & ~bucket) | ((counter + (uint64_t{1} << shift)) & bucket);
}

void P2pStatBlock::addComposition(const BwComposition& composition) {
  for (const auto& [type, bytes] : composition) {
    composition_[type] += bytes;
  }
}

bool P2pStatBlock::isEmpty() const {
  return std::ranges::all_of(counters_, [](uint64_t value) { return value == 0; }) &&
         std::ranges::all_of(composition_, [](const auto& entry) { return entry.second == 0; });
}

// Values are assigned, not added: a second block written to the same map under the same base
// replaces the figures of the first.
void P2pStatBlock::writeTo(std::map<uint32_t, uint32_t>& report, uint32_t base) const {
  const P2pStatBlock& block = *this;
  report[kTransferActiveKey] = 1;
  for (const auto& [field, key] : kCounterKeys) {
    report[base + key] = static_cast<uint32_t>(block[field]);
  }
  for (const uint32_t key : kZeroKeys) {
    report[base + key] = 0;
  }
  for (const auto& [type, bytes] : composition_) {
    report[base + kCompositionKeys + static_cast<uint32_t>(type)] = bitsPerSecond(bytes);
  }
  // A block that counted 7500 bytes reports 7500 * 8 / 60 = 1000 here.
  for (const auto& [field, type] : kRates) {
    report[base + kRateKeys + static_cast<uint32_t>(type)] = bitsPerSecond(block[field]);
  }
}

void P2pStatsMgr::LoadStat(std::map<uint32_t, uint32_t>& report) {
  for (const auto& [block, base] : {std::pair{&edge_block_, kEdgeBase}, {&peer_block_, kPeerBase}}) {
    // An idle block adds no keys, not even zeros; with both idle, the map stays as it was.
    if (block->isEmpty()) continue;
    block->writeTo(report, base);
    *block = {};
  }
}

}  // namespace kelt_pcdn::p2plib
