#include "stats/report_keys.h"

#include <initializer_list>

namespace kelt_pcdn::main_access {
namespace {

using G = GlobalStat;
using T = TaskStat;

// `count` consecutive report keys, filled from every `step`-th counter from `first` on.
template <typename Stat>
struct Run {
  uint32_t reportKey;
  Stat first;
  uint32_t count = 1;
  uint32_t step = 1;
};

constexpr uint32_t kHttpRecvBytesKey = 28;
constexpr uint32_t kPostedBytesKey = 516;

// These give way to an entry of the count-by-value tally with the same key; the others do not.
constexpr Run<T> kTaskTotals[] = {
    {1, T::kTasksAdded},
    {2, T::kTasksCompleted},
    {3, T::kTasksFailed},
    {4, T::kTasksStopped},
    {5, T::kCompletedBytes},
    {6, T::kCompletedMs},
    {7, T::kUrgentTasks},
    {20, T::kHttpBytes},
    {21, T::kClientBytes},
    {22, T::kPostedHttpBytes},
    {23, T::kPostedClientBytes},
    {24, T::kRequestedBytes},
    {26, T::kPeerRangeRequestBytes},
    {80, T::kPostedDirectBytes},
    {81, T::kPostedDrBytes},
    {553, T::kPostedEdgeBytes},
    {554, T::kEdgeBytes},
    {1450, T::kSpare32, 2},
    {1452, T::kSpare8, 2},
    {1454, T::kSpare96, 2},
};

constexpr Run<T> kTaskDetails[] = {
    {25, T::kUrgentBytes},
    {27, T::kUrgentCompletedBytes},
    {600, T::kTasksBelowCodeRate},
    {601, T::kTasksBelowTargetSpeed},
    {602, T::kTasksAtFullSpeed},
    {609, T::kHttpCompletedBytes},
    {610, T::kHttpCompletedMs},
    {611, T::kNone},  // Expected by the server, and always 0.
    {612, byRequestType(T::kHttpCompletedBytes, 1)},
    {613, byRequestType(T::kHttpCompletedMs, 1)},
    {614, byRequestType(T::kHttpCompletedBytes, 2)},
    {615, byRequestType(T::kHttpCompletedMs, 2)},
    {700, T::kHttpResponses},
    {701, T::kHttpFailures},
    {702, byRequestType(T::kHttpResponses, 1)},
    {703, byRequestType(T::kHttpFailures, 1)},
    {704, byRequestType(T::kHttpResponses, 2)},
    {705, byRequestType(T::kHttpFailures, 2)},
    {706, T::kHttpRedirectMs, kHttpRequestTypes},
    {709, T::kHttpRedirects, kHttpRequestTypes},
    {712, T::kHttpFirstPacketMs, kHttpRequestTypes},
    {715, T::kHttpTransferMs, kHttpRequestTypes},
    {1370, T::kUrgentMode0Bytes},
    {1371, T::kUrgentMode1Bytes},
    {1372, T::kUrgentOtherModeBytes},
    {1456, T::kHttpClientErrors, kHttpClientErrorCodes, kHttpRequestTypes},
    {1856, byRequestType(T::kHttpClientErrors, 1), kHttpClientErrorCodes, kHttpRequestTypes},
    {1956, byRequestType(T::kHttpClientErrors, 2), kHttpClientErrorCodes, kHttpRequestTypes},
    {2005, T::kSpare1680, 2},
    {3030, T::kQueries},
    {3031, T::kFirstQueries},
    {3032, T::kAnswers},
    {3033, T::kAnswersValid},
    {3034, T::kAnswersNoResource},
    {3035, T::kAnswersNoEdgeNode},
    {3036, T::kAnswersEmpty},
    {3037, T::kFirstAnswers},
    {3038, T::kFirstAnswersValid},
    {3039, T::kFirstAnswersNoResource},
    {3040, T::kFirstAnswersNoEdgeNode},
    {3041, T::kFirstAnswersEmpty},
    {3042, T::kAnswersCode2017},
    {3043, T::kFirstAnswersCode2017},
    {7030, T::kSpare352, 12},
    {7044, T::kSpare448, 4},
    {7700, T::kSpare1736, 20},
    {7722, T::kSpare1896, 3},
    {8001, T::kSpare1712},
    {8002, T::kPeerSubCacheBytes},
    {8003, T::kHttpSubCacheBytes},
};

constexpr Run<G> kGlobals[] = {
    {300, G::kStopSlowSpeed},
    {301, G::kStopCheckDataFail},
    {302, G::kStopDownError},
    {303, G::kStopDestroyHandler},
    {304, G::kStopWifiSwitch4g},
    {305, G::kStopUserDrag},
    {306, G::kStopUnknown},
    {307, G::kStopSwitchUrl},
    {308, G::kStopDownOverSpeed},
    {309, G::kStopDownSlowSpeed},
    {350, G::kStopEmergency},
    {351, G::kStopCloseRequest},
    {352, G::kStopOnStop},
    {353, G::kStopOnSuspend},
    {354, G::kStopDownloadPause},
    {2201, G::kMaxCallbackBacklog},
    {2202, G::kSpare392},
    {2203, G::kSpare400},
    {2251, G::kSpare408},
    {3060, G::kEdgePunches},
    {3061, G::kEdgePunchesSucceeded},
    {3062, G::kEdgePunchesFailed},
    {3063, G::kEdgePunchesRefused},
    {3751, G::kEdgePacketsSent},
    {3752, G::kEdgePacketsReceived},
    {4000, G::kResBufferFailures},
    {4001, G::kPieceCheckFailures},
    {4002, G::kStartCalls},
    {4003, G::kFileTasksResumed},
    {4004, G::kFileTasksCompleted},
    {4005, G::kHostErrors},
    {4006, G::kStopCalls},
    {4007, G::kPauseCalls},
    {4008, G::kResumeCalls},
    {4009, G::kIndexCreateFailures},
    {4010, G::kDirCreateFailures},
    {4011, G::kDataOpenFailures},
    {4012, G::kIndexOpenFailures},
    {4013, G::kIndexParseFailures},
    {4014, G::kSpare544},
    {4015, G::kResBufferWriteErrors},
    {4016, G::kSpare560},
    {4017, G::kSpare568},
    {4018, G::kPieceSha1Ms},
    {4019, G::kPieceSha1Checks},
    {4020, G::kMaxPieceSha1Ms},
    {4021, G::kPieceStoreMs},
    {4022, G::kPieceStores},
    {4023, G::kMaxPieceStoreMs},
    {4024, G::kDownloadsHeldBack},
    {4025, G::kHttpsTasks},
    {4026, G::kCallbackQueueOverflows},
    {4027, G::kBitmapWriteTimeouts},
    {4028, G::kStartsRefused},
    {7060, G::kClientPunches},
    {7061, G::kClientPunchesSucceeded},
    {7062, G::kClientPunchesFailed},
    {7063, G::kClientPunchesRefused},
    {7720, G::kSpare656},
    {7721, G::kSpare664},
    {7725, G::kSpare672},
    {7726, G::kEngineRan},
    {7727, G::kP2pWasOn},
    {7751, G::kClientPacketsSent},
    {7752, G::kClientPacketsReceived},
};

template <typename Stat, size_t kSize>
void putRuns(ReportCounters& report, const StatBlock<Stat>& block, const Run<Stat> (&runs)[kSize]) {
  for (const Run<Stat>& run : runs) {
    for (uint32_t i = 0; i < run.count; ++i) {
      report[run.reportKey + i] = static_cast<uint32_t>(block[statAfter(run.first, i * run.step)]);
    }
  }
}

template <typename Stat>
uint32_t sumOf(const StatBlock<Stat>& block, std::initializer_list<Stat> keys) {
  uint32_t sum = 0;
  for (const Stat key : keys) sum += static_cast<uint32_t>(block[key]);
  return sum;
}

template <typename Stat>
void putTally(ReportCounters& report, const StatBlock<Stat>& block) {
  for (const auto& [value, count] : block.tally()) report[value] = static_cast<uint32_t>(count);
}

void putUrgentReasons(ReportCounters& report, const TaskStatBlock& tasks) {
  uint32_t column = 0;
  for (const uint32_t reason : {2U, 5U, 3U, 7U, 1U, 4U, 6U}) {  // The server's order.
    const UrgentReasonStats keys = urgentReasonStats(reason);
    const Run<T> runs[] = {{1320 + column, keys.bytes},
                           {1340 + column, keys.tasks},
                           {1350 + column, keys.costMs},
                           {1360 + column, keys.duration}};
    putRuns(report, tasks, runs);
    ++column;
  }
}

}  // namespace

ReportCounters toReportCounters(const GlobalStatBlock& global, const TaskStatBlock& tasks) {
  ReportCounters report;
  putRuns(report, tasks, kTaskTotals);
  report[kHttpRecvBytesKey] = sumOf(global, {G::kHttpRecvBytes, G::kDirectRecvBytes, G::kDrRecvBytes});
  report[kPostedBytesKey] = sumOf(tasks, {T::kPostedHttpBytes, T::kPostedDirectBytes, T::kPostedDrBytes,
                                          T::kPostedClientBytes, T::kPostedEdgeBytes, T::kPostedOtherPeerBytes});
  putTally(report, global);
  putRuns(report, tasks, kTaskDetails);
  putUrgentReasons(report, tasks);
  putRuns(report, global, kGlobals);
  putTally(report, tasks);  // Each error code is a report key.
  return report;
}

}  // namespace kelt_pcdn::main_access
