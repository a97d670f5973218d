#pragma once

#include <utility>

#include "task/orvane_task_base.h"

namespace kelt_pcdn::main_access {

// The ordinary task. It downloads at once, and may begin a long range in the middle.
class OrvaneResTask final : public OrvaneTaskBase {
 public:
  OrvaneResTask(TaskReqInfo request, TaskMgr& mgr) : OrvaneTaskBase(std::move(request), mgr) {}

  bool IsPcdnDownloadAllowed() const override { return isPcdnEntryAllowed(); }
  bool IsResourceTask() const override { return true; }

 private:
  const char* GetLogTag() const override { return "[OrvaneResTask]"; }
  bool IsRandomCacheOffsetAllowed() const override { return true; }
};

}  // namespace kelt_pcdn::main_access
