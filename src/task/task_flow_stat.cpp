#include "task/task_flow_stat.h"

#include "base/format.h"
#include "base/url.h"
#include "engine/state/task_description.h"

namespace kelt_pcdn::main_access {

TaskFlowStat::TaskFlowStat(const TaskDescription& description)
    : taskId(description.taskId),
      url(maskUrl(description.url)),
      cacheKey(description.getCacheKey()),
      resId(description.resId),
      billId(description.billId),
      rangeStart(description.rangeStart),
      rangeEnd(description.rangeEnd) {}

void TaskFlowStat::ToString(const std::string& separator, std::string& out) const {
  out.clear();
  const auto write = [&](const std::string& field) { out.append(separator).append(field); };
  write(std::to_string(taskId));
  write(url);
  write(cacheKey);
  write(resId);
  write(std::to_string(billId));
  write(formatText("%llu-%llu", rangeStart, rangeEnd));
  for (const uint32_t counter : counters) write(std::to_string(counter));

  const common::DownloaderStat none;
  std::string downloaderText;
  (downloader ? *downloader : none).ToString(separator, downloaderText);
  write(downloaderText);
}

}  // namespace kelt_pcdn::main_access
