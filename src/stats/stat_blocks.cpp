#include "stats/stat_blocks.h"

#include <algorithm>

namespace kelt_pcdn::main_access {

void GlobalStatBlock::set(GlobalStat key, uint64_t value) {
  switch (key) {
    case GlobalStat::kCountByValue: tallyUp(value); break;
    case GlobalStat::kMaxTasks:
    case GlobalStat::kMaxCallbackBacklog:
    case GlobalStat::kSpare392:
    case GlobalStat::kSpare400:
    case GlobalStat::kMaxPieceSha1Ms:
    case GlobalStat::kMaxPieceStoreMs: store(key, std::max((*this)[key], value)); break;
    case GlobalStat::kTrackerRttMs:
    case GlobalStat::kSpareSample:
    case GlobalStat::kStunRttMs:
    case GlobalStat::kEdgePunchMs:
    case GlobalStat::kPeerRttMs: break;  // Samples: no report carries them.
    default: store(key, value);
  }
}

void TaskStatBlock::add(TaskStat key, uint64_t value) {
  if (key == TaskStat::kErrorCode) {
    tallyUp(value);
  } else {
    store(key, (*this)[key] + value);
  }
}

void TaskStatBlock::set(TaskStat key, uint64_t value) {
  if (key == TaskStat::kMaxTaskSpeed) value = std::max((*this)[key], value);
  if (key == TaskStat::kMinTaskSpeed) value = std::min((*this)[key], value);
  store(key, value);
}

bool TaskStatBlock::showsTraffic() const {
  constexpr std::array kSigns{TaskStat::kTasksAdded,   TaskStat::kTasksCompleted, TaskStat::kTasksFailed,
                              TaskStat::kTasksStopped, TaskStat::kHttpBytes,      TaskStat::kClientBytes,
                              TaskStat::kEdgeBytes};
  return std::any_of(kSigns.begin(), kSigns.end(), [this](TaskStat key) { return (*this)[key] != 0; });
}

}  // namespace kelt_pcdn::main_access
