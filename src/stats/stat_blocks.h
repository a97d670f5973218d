#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "stats/stat_keys.h"

namespace kelt_pcdn::main_access {

/// The 64-bit counters of one kind of key, and a tally of how often each value of the block's one
/// histogram key was given. No lock.
template <typename Stat>
class StatBlock {
 public:
  using Tally = std::map<uint32_t, uint64_t>;

  uint64_t operator[](Stat key) const { return counters_[slot(key)]; }
  const Tally& tally() const { return tally_; }

 protected:
  void store(Stat key, uint64_t value) {
    if (key < Stat::kNone) counters_[slot(key)] = value;
  }
  void tallyUp(uint64_t value) { ++tally_[static_cast<uint32_t>(value)]; }

 private:
  /// Every key beyond the block reads the slot of kNone, which stays 0.
  static constexpr uint32_t slot(Stat key) {
    return static_cast<uint32_t>(key < Stat::kNone ? key : Stat::kNone) / kStatStride;
  }

  std::array<uint64_t, static_cast<uint32_t>(Stat::kNone) / kStatStride + 1> counters_{};
  Tally tally_;
};

class GlobalStatBlock : public StatBlock<GlobalStat> {
 public:
  void add(GlobalStat key, uint64_t value) { store(key, (*this)[key] + value); }
  void set(GlobalStat key, uint64_t value);
};

class TaskStatBlock : public StatBlock<TaskStat> {
 public:
  TaskStatBlock() { store(TaskStat::kMinTaskSpeed, UINT64_MAX); }

  void add(TaskStat key, uint64_t value);
  void set(TaskStat key, uint64_t value);

  /// Whether a task began or ended, or any data arrived.
  bool showsTraffic() const;
};

}  // namespace kelt_pcdn::main_access
