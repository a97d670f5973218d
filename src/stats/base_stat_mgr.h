#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "stats/stat_keys.h"

namespace kelt_pcdn {

/// What it takes to count. A key outside its block is ignored.
class BaseStatMgr {
 public:
  virtual ~BaseStatMgr() = default;

  virtual void addStat(main_access::GlobalStat key, uint64_t value) = 0;
  virtual void setStat(main_access::GlobalStat /*key*/, uint64_t /*value*/) {}
  virtual void addTaskStat(const std::string& resId, main_access::TaskStat key, uint64_t value) = 0;
  virtual void setTaskStat(const std::string& resId, main_access::TaskStat key, uint64_t value) = 0;
  virtual void stopTaskReasonStatInc(std::string_view /*reason*/) {}

  /// Figures by sub-key and by file. No report carries them, so the engine does not keep them.
  virtual void addKeyed(uint32_t /*key*/, uint64_t /*subKey*/, uint64_t /*value*/) {}
  virtual void addKeyRecord(std::string_view /*name*/, uint32_t /*amount*/, uint32_t /*value*/,
                            std::string_view /*text*/) {}
  void addTaskKeyValue(std::string_view /*name*/, uint32_t /*value*/) {}
};

}  // namespace kelt_pcdn
