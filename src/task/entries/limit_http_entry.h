#pragma once

#include <cstdint>

#include "task/entries/normal_http_entry.h"
#include "task/speed_meter.h"

namespace kelt_pcdn::main_access {

// An HTTP entry whose speed its task can cap, so that it fetches only what the peers fall short of. Speeds are in
// bytes per second.
class LimitHttpEntry final : public NormalHttpEntry {
 public:
  LimitHttpEntry(BaseTask& task, DownloaderCallback* callback);

  void addRecvBytes(uint64_t bytes) { received_.add(bytes); }
  // DownRange::kUnlimited lifts the cap.
  void setLimitSpeed(uint32_t speed);
  // Since the previous call.
  uint32_t getRecentSpeed(uint32_t now) { return received_.takeRecent(now); }
  uint32_t getAvgSpeed(uint32_t now) const { return received_.average(now); }

  bool needStartHttp() override;
  // Whether the content servers are fast enough to go on with. It takes several slow judgements in a row to say no.
  bool cdnCanUseFog();

 private:
  uint32_t limit_speed_ = DownRange::kUnlimited;
  SpeedMeter received_;
  bool fog_allowed_ = false;
  uint32_t fail_count_ = 0;
};

}  // namespace kelt_pcdn::main_access
