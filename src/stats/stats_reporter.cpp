/*
 * Drives one manager's reporting from a timer that rearms itself. When a period is over,
 * checkReport() takes the gathered figures out of the manager; they become counter reports,
 * followed by one report for each flow record. Both kinds get the same header fields, have
 * overlong texts emptied and end in the link's queue. The timer also sets marks in the manager of
 * the engine's billing id, whichever manager is being reported.
 */
#include "stats/stats_reporter.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "engine/state/config_bounds.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "stats/report_keys.h"

namespace kelt_pcdn::main_access {
namespace {

// Ticks are counted against a period given in seconds, so a tick has to stay one second long.
constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kTicksPerMinute = 60;

// Leaves room in a frame for the header and a long tag. Only hundreds of different error codes get a report this far.
constexpr size_t kMaxCountersPerReport = 900;

void logTotals(const TaskStatBlock& tasks) {
  const uint64_t requested = tasks[TaskStat::kRequestedBytes];
  const auto percent = [requested](uint64_t bytes) {
    // The 0.01 keeps the division defined when nothing was requested. Otherwise it hardly shows:
    // 250 of 1000 bytes give 25000 / 1000.01, logged as 25.00.
    return static_cast<float>(static_cast<double>(bytes) * 100 / (static_cast<uint32_t>(requested) + 0.01));
  };
  const uint64_t postedHttp = tasks[TaskStat::kPostedHttpBytes];
  const uint64_t postedServers = postedHttp + tasks[TaskStat::kPostedDirectBytes] + tasks[TaskStat::kPostedDrBytes];
  const uint64_t postedP2p = tasks[TaskStat::kPostedClientBytes];

  LOG_INFO("[StatsMgr] tkCnt %llu sucCnt %llu rangeSize %llu", tasks[TaskStat::kTasksAdded],
           tasks[TaskStat::kTasksCompleted], tasks[TaskStat::kCompletedBytes]);
  LOG_INFO(
      "[StatsMgr] tkSize %llu totalPost %llu validHttp %llu postHttp %llu validP2p %llu postP2p %llu "
      "http:p2p (%.2f:%.2f)",
      requested, requested, tasks[TaskStat::kHttpBytes], postedHttp, tasks[TaskStat::kClientBytes], postedP2p,
      percent(postedServers), percent(postedP2p));
  for (const auto& [code, count] : tasks.tally()) LOG_INFO("[StatsMgr] errorCodeMap: %u, %u", code, count);
}

/// Texts come from outside and may have any length. The longest go empty until the report fits its frame.
void emptyOverlongTexts(vex_vp2p::BrixKeyStatReq& report) {
  // Each pass empties one text, so the loop ends. With a tag of 10 bytes and texts of 40 and 500,
  // the 500 go first. Once all are empty, the report goes on as it is.
  while (!report.fits()) {
    std::string* longest = &report.reportTag;
    for (auto& [name, text] : report.record) {
      if (text.size() > longest->size()) longest = &text;
    }
    if (longest->empty()) return;
    *longest = std::string();
  }
}

}  // namespace

StatsReporter::StatsReporter(TotalStatsMgr& stats, TotalStatsMgr& current, const ServerConfig& config,
                             const SdkInfo& info, ReportingServices services)
    : stats_(stats),
      current_(current),
      config_(config),
      info_(info),
      services_(std::move(services)),
      link_(services_.thread, config, *services_.dns, services_.serverHost),
      work_(services_.thread) {
  link_.startStatsServer();
  // Starts at 1, since 0 is a multiple of every period and would bring a report on the first tick.
  scheduleTick(1);
}

void StatsReporter::scheduleTick(uint32_t tick) {
  work_.postAfter(kTickMs, [this, tick] { onTimer(tick); });
}

void StatsReporter::onTimer(uint32_t tick) {
  if (tick % kTicksPerMinute == 0) {
    // Set and not added, since each reporter does this to the same manager.
    current_.setStat(GlobalStat::kEngineRan, 1);
    if (services_.isP2pEnabled && services_.isP2pEnabled()) current_.setStat(GlobalStat::kP2pWasOn, 1);
  }
  // Read afresh on each tick, so a change from 300 to 60 at tick 310 brings the next report at
  // 360. A 0 means one report a minute and must not reach the remainder.
  const uint32_t period = workableConfig(config_, ConfigKey::kReportPeriodSec);
  if (tick % (period != 0 ? period : kTicksPerMinute) == 0) checkReport();
  scheduleTick(tick + 1);
}

void StatsReporter::checkReport() {
  // An idle period stays in the manager, so its counters go out with a later report.
  const std::optional<StatsPeriod> period = stats_.takePeriod();
  if (!period) return;
  logTotals(period->tasks);
  sendCountersToServer(makeCounterReport(*period));
  for (const FlowKeyStat& flow : period->flows) sendFlowKeyStatToServer(flow);
}

void StatsReporter::fillReportHeader(Report& report) const {
  report.peerId = info_.getMyId();
  report.sdkVersion = SdkInfo::getVersion();
  report.devType = info_.getDevType();
  report.netType = static_cast<uint8_t>(info_.getNetworkType());
  report.isp = info_.getIsp();
  report.province = info_.getProvince();
  report.natType = static_cast<uint8_t>(info_.getNatType());
  report.configValue = config_.GetConfig(ConfigKey::kConfigVersion);
}

StatsReporter::Report StatsReporter::makeCounterReport(const StatsPeriod& period) const {
  Report report;
  fillReportHeader(report);
  report.reportTag = period.tag;
  report.billId = static_cast<uint32_t>(stats_.getBillId());
  report.streamName = "allStream";
  report.reportKind = "1237_29888_back_to_source";
  report.counters = toReportCounters(period.global, period.tasks);
  if (services_.loadTransferStats) services_.loadTransferStats(report.counters, report.billId);
  return report;
}

StatsReporter::Report StatsReporter::MakeFlowReport(const FlowKeyStat& flow) const {
  Report report;
  fillReportHeader(report);
  report.reportTag = "null";
  // Taken from the record, since the engine's own manager also keeps the flow records of tasks
  // billed elsewhere.
  report.billId = static_cast<uint32_t>(flow.number(FlowField::kBillId));
  report.streamName = "null";
  report.reportKind = "flow_log";
  report.record = flow.fields();
  return report;
}

/// Counters that one frame cannot hold follow in further reports with the same header.
void StatsReporter::sendCountersToServer(Report report) {
  LOG_INFO("[stat] vod stat kv stat size %zu to server", report.counters.size());
  // Emptied first, so that the copies below carry only the header. 2000 counters leave as 900, 900
  // and 200; without counters no report is sent.
  ReportCounters unsent = std::exchange(report.counters, {});
  while (!unsent.empty()) {
    Report part = report;
    while (!unsent.empty() && part.counters.size() < kMaxCountersPerReport) {
      part.counters.insert(part.counters.end(), unsent.extract(unsent.begin()));
    }
    sendKeyStatToServer(std::move(part));
  }
}

void StatsReporter::sendFlowKeyStatToServer(const FlowKeyStat& flow) {
  LOG_INFO("flow stat %s", flow.toString());
  sendKeyStatToServer(MakeFlowReport(flow));
}

void StatsReporter::sendKeyStatToServer(Report report) {
  emptyOverlongTexts(report);
  link_.AddMsg(std::move(report));
  LOG_INFO("[stat] sendKeyStatToServer, add StatsResult to StatsTcpLink");
}

}  // namespace kelt_pcdn::main_access
