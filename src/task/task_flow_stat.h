#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/download_stats.h"

namespace kelt_pcdn::main_access {

struct TaskDescription;

// The statistics record of one task. It takes over its entry's record when the task ends.
struct TaskFlowStat : common::FlowStat {
  explicit TaskFlowStat(const TaskDescription& description);

  void ToString(const std::string& separator, std::string& out) const override;

  uint32_t taskId;
  std::string url;
  std::string cacheKey;
  std::string resId;
  uint64_t billId;
  uint64_t rangeStart;
  uint64_t rangeEnd;
  std::array<uint32_t, 9> counters{};
  std::shared_ptr<common::DownloaderStat> downloader;
};

}  // namespace kelt_pcdn::main_access
