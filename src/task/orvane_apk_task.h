#pragma once

#include <utility>

#include "base/log.h"
#include "task/orvane_task_base.h"

namespace kelt_pcdn::main_access {

// The task of a package download. It goes from front to back, and only once its option allows it.
class OrvaneApkTask final : public OrvaneTaskBase {
 public:
  OrvaneApkTask(TaskReqInfo request, TaskMgr& mgr) : OrvaneTaskBase(std::move(request), mgr) {}
  ~OrvaneApkTask() override {
    LOG_INFO("[OrvaneApkTask] %p taskid:%u, sharedratio %lf curr_bytes: %llu, http_bytes: %llu, p2p_bytes_: %llu", this,
             taskId(), GetP2pShareRatio(), total_bytes_, http_bytes_, p2p_.bytes());
  }

  bool IsPcdnDisallowedAtStart() const override { return true; }
  bool IsPcdnDownloadAllowed() const override { return isPcdnEntryAllowed(); }

 private:
  const char* GetLogTag() const override { return "[OrvaneApkTask]"; }
};

}  // namespace kelt_pcdn::main_access
