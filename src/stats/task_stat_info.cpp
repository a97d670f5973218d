/*
 * Writes the figures of a finished task as key=value pairs joined by &, of which TaskGlobalStat
 * looks up cdnLen and p2pLen by name.
 */
#include "stats/task_stat_info.h"

#include "base/format.h"
#include "base/log.h"
#include "base/time_stamp.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {

std::string TaskStatInfo::getStatOnTaskComplete(bool isHttpUrgent) const {
  // The order test keeps the unsigned difference from wrapping: sent at 900 and started at 1000
  // gives 0, not 4294967196.
  const bool hasConnectCost = isHttpUrgent && sendStamp != 0 && isTimeAfter(sendStamp, start_stamp_);
  const uint32_t connectCost = hasConnectCost ? sendStamp - start_stamp_ : 0;
  LOG_NOTICE("TaskStatInfo taskId %u startStamp %u sendStamp %u isUrgent %u connectCost %u", task_id_, start_stamp_,
             sendStamp, isHttpUrgent, connectCost);
  return formatText(
      "cdnLen=%llu&p2pLen=%llu&connectCost=%u&isHttpUrgentDownload=%d&adjustSpeedRate=%u&updateSpeedMode=%u", cdnLen,
      p2pLen, connectCost, isHttpUrgent, config_.GetConfig(ConfigKey::kAdjustSpeedRate),
      config_.GetConfig(ConfigKey::kUpdateSpeedMode));
}

}  // namespace kelt_pcdn::main_access
