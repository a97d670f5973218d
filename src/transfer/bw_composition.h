#pragma once

#include <cstdint>
#include <map>

namespace kelt_pcdn::p2plib {

// What became of the bytes that were wanted from peers. The values are offsets of report keys.
enum class BwcType : uint32_t {
  kTotal = 0,
  kNormal = 1,  // Handed over, from first sendings.
  kResend = 2,  // Handed over, from resent packets.
  kTaskCancel = 30,
  kNoPunchedPeer = 53,
  kPeerNoBw = 54,
  kTooManyParaRes = 58,
  kTooManyParaTask = 59,
  kFirstPktTimeout = 70,   // Accepted, but no packet came.
  kTransTimeout = 71,      // Accepted, and the packets stopped.
  kSubscribeTimeout = 72,  // No answer.
  kSubscribeNoFile = 73,
  kNotPost = 74,  // Received, never handed over.
  kRateLimit = 75,
  kUnknown = 99,
};

// Bytes by what became of them.
using BwComposition = std::map<BwcType, uint32_t>;

// What became of the bytes that arrived. The values are offsets of report keys.
enum class BwrType : uint32_t {
  kTotal = 0,
  kRecvValid = 1,
  kPost = 3,
  kNotPost = 4,
  kPackInvalid = 5,
  kNoTask = 6,
  kDup = 8,
  kRecvValidResend = 9,
  kPostResend = 10,
  kDupResend = 11,
  kRangeRsp = 12,
  kDiscarded = 13,
};

// How a link ended, as far as the composition cares.
enum class TaskResult : uint32_t { kComplete = 0, kTimeout = 1, kCancel = 2, kError = 3 };

const char* bwctTypeName(BwcType type);
const char* bwrtTypeName(BwrType type);
const char* taskResultName(TaskResult result);

}  // namespace kelt_pcdn::p2plib
