#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/download_stats.h"
#include "stats/task_counters.h"
#include "task/entries/http_task.h"

namespace kelt_pcdn::main_access {

class HttpStats;

// The marks in the order of their names, each as name, `valueSeparator` and value.
std::string timelineToString(const common::PieceStat::Timeline& timeline, std::string_view entrySeparator,
                             std::string_view valueSeparator);

// The bookkeeping of an HTTP entry: counters by the kind of server that answered, and the "Http" fields of the task's
// flow record. Lives on "pcdn_main".
class HttpEntryStats {
 public:
  HttpEntryStats(const TaskCounters& counters, uint32_t taskId, HttpStats& throughput)
      : counters_(counters), task_id_(taskId), throughput_(throughput) {}

  void AccountSubCache(uint64_t length) const;
  void AccountHeaderStats(const HttpTask& request, uint32_t now) const;
  void AccountDataStats(const HttpTask& request, uint64_t length) const;
  void AccountSuccessStats(const HttpTask& request, const common::PieceStat& stat, uint32_t now) const;
  // `code` is the HTTP client's error, or a status.
  void AccountFailedStats(const HttpTask& request, uint32_t code) const;
  // Describes the task's latest request.
  void WriteFlowFields(const HttpTask& request, const common::PieceStat& stat) const;

 private:
  void count(const HttpTask& request, TaskStat first, uint64_t value = 1) const {
    counters_.add(byRequestType(first, request.edgeType), value);
  }
  void addFlow(FlowField field, uint64_t amount) const { counters_.current().addFlow(task_id_, field, amount); }

  const TaskCounters& counters_;
  uint32_t task_id_;
  HttpStats& throughput_;
};

}  // namespace kelt_pcdn::main_access
