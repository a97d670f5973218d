/*
 * Measures the bytes reported through addRecvBytes and holds their speed against the task's cap.
 * needStartHttp uses the result to hold back new requests in the base class's StartDownload, and
 * cdnCanUseFog to judge the content servers. Both may read the recent speed from the same meter,
 * and each such reading starts a new measuring span for the next one.
 */
#include "task/entries/limit_http_entry.h"

#include <algorithm>

#include "base/log.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kSlowJudgementsTolerated = 3;

}  // namespace

LimitHttpEntry::LimitHttpEntry(BaseTask& task, DownloaderCallback* callback)
    : NormalHttpEntry(task, callback), received_(nowMs()) {}

void LimitHttpEntry::setLimitSpeed(uint32_t speed) {
  limit_speed_ = speed;
  if (!config_.isOn(ConfigKey::kHttpLimitByRecvSpeed)) return;
  // Reaches the requests already in flight. A cap of 500000 is passed on as 500.
  SetRecvLimitSpeed(speed == DownRange::kUnlimited ? http_client::kNoSpeedLimit : speed / 1000);
}

// Where the requests' own receive limit keeps to the cap, there is no need to stop starting them.
bool LimitHttpEntry::needStartHttp() {
  const uint32_t now = nowMs();
  // Until the clock has moved past the meter's start there is no span to divide by, so requests
  // may start.
  if (limit_speed_ == DownRange::kUnlimited || !isTimeAfter(now, received_.startStamp())) return true;
  const uint32_t speed = getRecentSpeed(now);
  LOG_DEBUG("[LimitHttpEntry] taskid:%u speed: %lf, limit_speed: %lu speed < limit_spped ? %s", task_id_,
            static_cast<double>(speed), limit_speed_, speed < limit_speed_ ? "true" : "false");
  return speed < limit_speed_ || config_.isOn(ConfigKey::kHttpLimitByRecvSpeed);
}

bool LimitHttpEntry::cdnCanUseFog() {
  const uint32_t now = nowMs();
  if (!config_.isOn(ConfigKey::kFogSpeedCheck)) return true;
  if (!isTimeAfter(now, received_.startStamp() + config_.GetConfig(ConfigKey::kFogGraceMs))) return true;

  const uint32_t speed = config_.isOn(ConfigKey::kHttpLimitUsesAverage) ? getAvgSpeed(now) : getRecentSpeed(now);
  // The cap bounds what can be expected of the servers. With a setting of 300000, a cap of 200000
  // and 8 tenths, the threshold is 160000.
  const uint32_t threshold = std::min(config_.GetConfig(ConfigKey::kFogSpeedThreshold), limit_speed_) *
                             config_.GetConfig(ConfigKey::kFogThresholdTenths) / 10;
  if (speed >= threshold) {
    LOG_INFO("[LimitHttpEntry] taskid:%u can use fog http, curr speed:%u, threhold:%u", task_id_, speed, threshold);
    if (!fog_allowed_ && !config_.isOn(ConfigKey::kFogReenable)) return false;
    fail_count_ = 0;
    fog_allowed_ = true;
    return true;
  }
  // Slow judgements one to three still answer yes, and the fourth answers no.
  if (++fail_count_ > kSlowJudgementsTolerated) {
    LOG_ERROR("[LimitHttpEntry] taskid:%u can NOT use fog http, curr speed:%u, threhold:%u", task_id_, speed,
              threshold);
    fog_allowed_ = false;
    return false;
  }
  LOG_ERROR("[LimitHttpEntry] taskid:%u curr speed:%u, threhold:%u, cnt:%u, still can use fog http", task_id_, speed,
            threshold, fail_count_);
  return true;
}

}  // namespace kelt_pcdn::main_access
