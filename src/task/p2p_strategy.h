#pragma once

#include <cstdint>

#include "engine/state/task_req_info.h"

namespace kelt_pcdn::main_access {

class ServerConfig;

// How one task may download, decided once at its start: with peers or as an "HTTP urgent download", and how fast it
// should be. All bytes come from peers either way; the mode decides whether they are asked for at once, and how the
// task is counted. Lives on "pcdn_main".
class P2pStrategy {
 public:
  static constexpr uint32_t kUnlimitedSpeed = UINT32_MAX;

  // Why a task that might have used peers became an HTTP urgent download.
  enum class Reason : uint32_t { kPcdnDisabled = 2, kShortRange = 7, kNone = 99 };

  explicit P2pStrategy(const ServerConfig& config) : config_(config) {}

  void start(const TaskReqInfo& request, bool isPcdnDisabled);

  bool isHttpUrgentDownload() const { return mode_ == TaskReqInfo::kHttpFlag; }
  bool isHttpAllowed() const { return (mode_ & TaskReqInfo::kHttpFlag) != 0; }
  bool canFetchPeers() const;
  bool canUseKey325() const;
  Reason getReason() const { return reason_; }
  // Bytes per second.
  uint32_t targetSpeed() const { return target_speed_; }

 private:
  uint32_t computeTargetSpeed(const TaskReqInfo& request) const;
  Reason reasonForHttpOnly(uint64_t rangeLen, bool isPcdnDisabled) const;

  const ServerConfig& config_;
  uint32_t mode_ = TaskReqInfo::kAllFlags;
  uint32_t target_speed_ = kUnlimitedSpeed;
  Reason reason_ = Reason::kNone;
};

}  // namespace kelt_pcdn::main_access
