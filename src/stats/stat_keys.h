#pragma once

#include <array>
#include <cstdint>

// The keys of the statistics counters. A key is the byte offset of a 64-bit counter in its block
// (in decimal in the comment). The numbers under which they travel are in report_keys.cpp.

namespace kelt_pcdn::main_access {

inline constexpr uint32_t kStatStride = sizeof(uint64_t);

// Counters of the engine as a whole. A "sample" is accepted and not kept; a "maximum" keeps the
// greatest value that was set since the last report.
enum class GlobalStat : uint32_t {
  // Bytes of HTTP responses, by request type: see byRequestType().
  kHttpRecvBytes = 0x0,    // 0
  kDirectRecvBytes = 0x8,  // 8
  kDrRecvBytes = 0x10,     // 16

  // Servers.
  kNatTypeRecvBytes = 0x18,  // 24: frames of NAT-type answers
  kTrackerRttMs = 0x28,      // 40: sample
  kSpareSample = 0x30,       // 48: sample
  kStunRttMs = 0x38,         // 56: sample
  kStunTimeouts = 0x40,      // 64: link reopened
  kTrackerTimeouts = 0x48,   // 72: link reopened

  // Hole punching.
  kEdgePunches = 0x50,             // 80
  kEdgePunchesSucceeded = 0x58,    // 88
  kEdgePunchesFailed = 0x60,       // 96
  kEdgePunchesRefused = 0x68,      // 104
  kClientPunches = 0x70,           // 112
  kClientPunchesSucceeded = 0x78,  // 120
  kClientPunchesFailed = 0x80,     // 128
  kClientPunchesRefused = 0x88,    // 136
  kCountByValue = 0x90,            // 144: setStat counts how often each value is given

  // Why the host stopped a task: see stopTaskReasonStatInc().
  kStopSlowSpeed = 0xA0,       // 160
  kStopDownOverSpeed = 0xA8,   // 168
  kStopDownSlowSpeed = 0xB0,   // 176
  kStopCheckDataFail = 0xB8,   // 184
  kStopDownError = 0xC0,       // 192
  kStopDestroyHandler = 0xC8,  // 200
  kStopWifiSwitch4g = 0xD0,    // 208
  kStopUserDrag = 0xD8,        // 216
  kStopSwitchUrl = 0xE0,       // 224
  kStopEmergency = 0xE8,       // 232
  kStopCloseRequest = 0xF0,    // 240
  kStopOnStop = 0xF8,          // 248
  kStopOnSuspend = 0x100,      // 256
  kStopDownloadPause = 0x108,  // 264
  kStopUnknown = 0x110,        // 272

  // Peers.
  kEdgePunchMs = 0x118,            // 280: sample
  kClientPunchMs = 0x120,          // 288: the latest
  kPeerRttMs = 0x128,              // 296: sample
  kEdgePacketsSent = 0x130,        // 304: as its pings say
  kEdgePacketsReceived = 0x138,    // 312
  kClientPacketsSent = 0x140,      // 320: as its pings say
  kClientPacketsReceived = 0x148,  // 328
  kPeerTimeouts = 0x158,           // 344
  kPeerMessagesDropped = 0x160,    // 352: about a peer, from a host that is not its own, or answering nothing
  kPeerLeaves = 0x168,             // 360

  // Load.
  kMaxTasks = 0x150,                // 336: maximum
  kMaxCallbackBacklog = 0x180,      // 384: maximum
  kDownloadsHeldBack = 0x278,       // 632: a queue was too long for the next range
  kCallbackQueueOverflows = 0x288,  // 648
  kSocketDrops = 0x20,              // 32: messages the UDP socket's full buffer dropped; not reported

  // The host's calls.
  kStartCalls = 0x1C0,          // 448
  kFileTasksResumed = 0x1C8,    // 456: whole-file engine
  kFileTasksCompleted = 0x1D0,  // 464: whole-file engine
  kHostErrors = 0x1D8,          // 472: a task failed towards the host, or a start did
  kStopCalls = 0x1E0,           // 480
  kPauseCalls = 0x1E8,          // 488: whole-file engine
  kResumeCalls = 0x1F0,         // 496: whole-file engine
  kStartsRefused = 0x240,       // 576: bad request, or too many tasks
  kHttpsTasks = 0x280,          // 640

  // Resource buffers.
  kResBufferFailures = 0x1A8,     // 424
  kBitmapWriteTimeouts = 0x1B0,   // 432
  kIndexCreateFailures = 0x1F8,   // 504
  kDirCreateFailures = 0x200,     // 512
  kDataOpenFailures = 0x208,      // 520
  kIndexOpenFailures = 0x210,     // 528
  kIndexParseFailures = 0x218,    // 536
  kResBufferWriteErrors = 0x228,  // 552

  // Piece checks.
  kPieceCheckFailures = 0x1B8,  // 440
  kMaxPieceSha1Ms = 0x248,      // 584: maximum
  kPieceSha1Ms = 0x250,         // 592
  kPieceSha1Checks = 0x258,     // 600
  kMaxPieceStoreMs = 0x260,     // 608: maximum; whole-file engine
  kPieceStoreMs = 0x268,        // 616: whole-file engine
  kPieceStores = 0x270,         // 624: whole-file engine

  // Set to 1 once a minute.
  kEngineRan = 0x2A8,  // 680
  kP2pWasOn = 0x2B0,   // 688

  // The server expects these in a report, but nothing raises them.
  kSpare392 = 0x188,  // 392: maximum
  kSpare400 = 0x190,  // 400: maximum
  kSpare408 = 0x198,  // 408
  kSpare544 = 0x220,  // 544
  kSpare560 = 0x230,  // 560
  kSpare568 = 0x238,  // 568
  kSpare656 = 0x290,  // 656
  kSpare664 = 0x298,  // 664
  kSpare672 = 0x2A0,  // 672

  kNone = 0x2B8,  // 696: the end of the block: counts nowhere
};

// Counters summed over all tasks.
enum class TaskStat : uint32_t {
  // Tasks.
  kTasksAdded = 0x0,       // 0
  kTasksCompleted = 0x18,  // 24
  kTasksFailed = 0x30,     // 48
  kTasksStopped = 0x38,    // 56
  kCompletedBytes = 0x40,  // 64: range lengths of completed tasks
  kCompletedMs = 0x48,     // 72: their run times
  kErrorCode = 0x50,       // 80: the value is a code, and each code has a count of its own
  kStartedBytes = 0x58,    // 88: range lengths of started tasks
  kRequestedBytes = 0x70,  // 112: range lengths of added tasks

  // Bytes that the entries handed to their tasks.
  kClientResentBytes = 0x78,  // 120: the second kind of data of a client peer
  kEdgeResentBytes = 0x80,    // 128: the second kind of data of an edge node
  kLatePeerBytes = 0x90,      // 144: arrived when the cache was complete
  kHttpBytes = 0x98,          // 152
  kClientBytes = 0xA0,        // 160
  kEdgeBytes = 0xA8,          // 168

  // Bytes of completed blocks handed to the host, by source.
  kPostedHttpBytes = 0xB0,       // 176
  kPostedDirectBytes = 0xB8,     // 184
  kPostedDrBytes = 0xC0,         // 192
  kPostedClientBytes = 0xD0,     // 208
  kPostedEdgeBytes = 0xD8,       // 216
  kPostedOtherPeerBytes = 0xE0,  // 224: source types 5 and 6

  // What the entries set out to fetch.
  kPeerRangeRequestBytes = 0xE8,  // 232
  kPeerSubCacheBytes = 0x6B8,     // 1720
  kHttpSubCacheBytes = 0x6C0,     // 1728

  // Peer-list queries, and their answers.
  kQueries = 0xF0,                  // 240
  kFirstQueries = 0xF8,             // 248
  kAnswers = 0x100,                 // 256
  kAnswersValid = 0x108,            // 264
  kAnswersNoResource = 0x110,       // 272: result -2001
  kAnswersNoEdgeNode = 0x118,       // 280: result -2100
  kAnswersEmpty = 0x120,            // 288
  kAnswersCode2017 = 0x128,         // 296: result -2017
  kFirstAnswers = 0x130,            // 304
  kFirstAnswersValid = 0x138,       // 312
  kFirstAnswersNoResource = 0x140,  // 320
  kFirstAnswersNoEdgeNode = 0x148,  // 328
  kFirstAnswersEmpty = 0x150,       // 336
  kFirstAnswersCode2017 = 0x158,    // 344
  kPunchedPeersAdded = 0x1E0,       // 480: joined the resource's channel

  // Speed of completed tasks.
  kTasksBelowCodeRate = 0x208,     // 520
  kTasksBelowTargetSpeed = 0x210,  // 528
  kTasksAtFullSpeed = 0x218,       // 536: had no target speed
  kMaxTaskSpeed = 0x220,           // 544: maximum
  kMinTaskSpeed = 0x228,           // 552: minimum

  // Urgent (HTTP only) tasks.
  kUrgentTasks = 0x1E8,           // 488
  kUrgentBytes = 0x1F0,           // 496
  kUrgentCompletedBytes = 0x1F8,  // 504
  kUrgentPlayMs = 0x200,          // 512: range length at the task's code rate
  kUrgentMode0Bytes = 0x660,      // 1632
  kUrgentMode1Bytes = 0x668,      // 1640
  kUrgentOtherModeBytes = 0x670,  // 1648

  // Completed urgent tasks, four counters for each reason: see urgentReasonStats().
  kUrgentReason1 = 0x580,  // 1408
  kUrgentReason2 = 0x5A0,  // 1440: peers are switched off
  kUrgentReason3 = 0x5C0,  // 1472
  kUrgentReason4 = 0x5E0,  // 1504
  kUrgentReason5 = 0x600,  // 1536
  kUrgentReason6 = 0x640,  // 1600
  kUrgentReason7 = 0x620,  // 1568: the range is short

  // HTTP requests. Each is the first of three counters: see byRequestType().
  kHttpCompletedBytes = 0x238,   // 568
  kHttpCompletedMs = 0x250,      // 592
  kHttpResponses = 0x280,        // 640
  kHttpFailures = 0x298,         // 664
  kHttpResentResponses = 0x2B0,  // 688
  kHttpResentFailures = 0x2C8,   // 712
  kHttpResentBytes = 0x2E0,      // 736
  kHttpHeaderMs = 0x2F8,         // 760
  kHttpRedirectMs = 0x310,       // 784
  kHttpRedirects = 0x328,        // 808
  kHttpFirstPacketMs = 0x340,    // 832
  kHttpTransferMs = 0x358,       // 856: from the name lookup to the last byte
  kHttpClientErrors = 0x370,     // 880: for each of 22 codes: see httpClientErrorStat()

  // The server expects these in a report, but nothing raises them.
  kSpare8 = 0x8,       // 8: and the next
  kSpare32 = 0x20,     // 32: and the next
  kSpare96 = 0x60,     // 96: and the next
  kSpare352 = 0x160,   // 352: and the next 11
  kSpare448 = 0x1C0,   // 448: and the next 3
  kSpare1680 = 0x690,  // 1680: and the next
  kSpare1712 = 0x6B0,  // 1712
  kSpare1736 = 0x6C8,  // 1736: and the next 19
  kSpare1896 = 0x768,  // 1896: and the next 2

  kNone = 0x780,  // 1920: the end of the block: counts nowhere
};

// The key `counters` places behind `key`.
template <typename Stat>
constexpr Stat statAfter(Stat key, uint32_t counters) {
  return static_cast<Stat>(static_cast<uint32_t>(key) + counters * kStatStride);
}

inline constexpr uint32_t kHttpRequestTypes = 3;
inline constexpr uint32_t kHttpClientErrorCodes = 22;

// The counter of a triple for request type 0 (HTTP), 1 (direct server) or 2 ("dr" server).
// Any other type counts nowhere.
template <typename Stat>
constexpr Stat byRequestType(Stat first, uint32_t requestType) {
  return requestType < kHttpRequestTypes ? statAfter(first, requestType) : Stat::kNone;
}

// The first counter of the triple of an HTTP client error code. Other codes count nowhere.
constexpr TaskStat httpClientErrorStat(uint32_t code) {
  if (code < 1 || code > kHttpClientErrorCodes) return TaskStat::kNone;
  return statAfter(TaskStat::kHttpClientErrors, (code - 1) * kHttpRequestTypes);
}

struct UrgentReasonStats {
  TaskStat bytes = TaskStat::kNone;
  TaskStat tasks = TaskStat::kNone;
  TaskStat costMs = TaskStat::kNone;
  TaskStat duration = TaskStat::kNone;
};

// The counters of a strategy's reason, 1 to 7. Any other reason counts nowhere.
constexpr UrgentReasonStats urgentReasonStats(uint32_t reason) {
  constexpr std::array kFirst{TaskStat::kUrgentReason1, TaskStat::kUrgentReason2, TaskStat::kUrgentReason3,
                              TaskStat::kUrgentReason4, TaskStat::kUrgentReason5, TaskStat::kUrgentReason6,
                              TaskStat::kUrgentReason7};
  if (reason < 1 || reason > kFirst.size()) return {};
  const TaskStat first = kFirst[reason - 1];
  return {first, statAfter(first, 1), statAfter(first, 2), statAfter(first, 3)};
}

}  // namespace kelt_pcdn::main_access
