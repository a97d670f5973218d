#include "task/p2p_strategy.h"

#include <algorithm>

#include "base/log.h"
#include "base/utils.h"
#include "engine/misc.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {

void P2pStrategy::start(const TaskReqInfo& request, bool isPcdnDisabled) {
  mode_ = request.flags;
  target_speed_ = computeTargetSpeed(request);
  if (isHttpAllowed() && !isHttpUrgentDownload()) {
    reason_ = reasonForHttpOnly(request.rangeLength, isPcdnDisabled);
    if (reason_ != Reason::kNone) mode_ = TaskReqInfo::kHttpFlag;
  }
  LOG_INFO("[task] taskid:%u calcP2pStrategy, targetSpeed %uKB/s disablePCDN %u", request.taskId,
           Misc::safeDiv(target_speed_, 1024), isPcdnDisabled);
}

bool P2pStrategy::canFetchPeers() const {
  return (mode_ & TaskReqInfo::kPeerFlag) != 0 && config_.isOn(ConfigKey::kFetchPeersAtStart);
}

bool P2pStrategy::canUseKey325() const {
  return (mode_ & TaskReqInfo::kPeerFlag) != 0 && config_.isOn(ConfigKey::kStrategyPeerOption);
}

// The speed that the host asked for, else the one that meets its time-out, with a margin.
uint32_t P2pStrategy::computeTargetSpeed(const TaskReqInfo& request) const {
  if (config_.isOn(ConfigKey::kUnlimitedSpeed)) return kUnlimitedSpeed;
  const TaskDescription& task = *request.description;
  const uint64_t margin = config_.GetConfig(ConfigKey::kSpeedMarginPercent);
  uint64_t target = 0;
  if (task.downSpeed != kUnset32) {
    target = task.downSpeed * margin / 100;
  } else if (task.timeout != kUnset32) {
    target = Utils::safeDiv64(request.rangeLength * 1000 * margin / 100, task.timeout, 0);
  }
  return target == 0 ? kUnlimitedSpeed : static_cast<uint32_t>(std::min<uint64_t>(target, kUnlimitedSpeed));
}

P2pStrategy::Reason P2pStrategy::reasonForHttpOnly(uint64_t rangeLen, bool isPcdnDisabled) const {
  if (isPcdnDisabled) return Reason::kPcdnDisabled;
  const uint64_t shortRange = uint64_t{config_.GetConfig(ConfigKey::kShortRangeKiB)} * 1024;
  return rangeLen != 0 && rangeLen <= shortRange ? Reason::kShortRange : Reason::kNone;
}

}  // namespace kelt_pcdn::main_access
