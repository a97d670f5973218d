#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelt_pcdn::main_access {

// In the order of their names, which is the order of the report.
enum class PeerCounter : uint8_t {
  kCacheSizeB,
  kDownTimeoCnt,
  kDowningTskCnt,
  kNoDataCnt,
  kNoFileCnt,
  kNoPeerCnt,
  kPrepTskCnt,
  kPunchedCnt,
  kQryCnt,
  kRanNoBWCnt,
  kRanTimeoCnt,
  kRateLimitCnt,
  kRecvTimeoCnt,
  kSuccCnt,
};

// How one task fared with one kind of peer. It ends up in the task's flow record.
class PeerCounters {
 public:
  static constexpr size_t kCount = static_cast<size_t>(PeerCounter::kSuccCnt) + 1;

  uint64_t get(PeerCounter counter) const { return values_[static_cast<size_t>(counter)]; }
  void add(PeerCounter counter, uint64_t amount = 1) { values_[static_cast<size_t>(counter)] += amount; }
  void raiseTo(PeerCounter counter, uint64_t value) {
    if (value > get(counter)) values_[static_cast<size_t>(counter)] = value;
  }

  // "name:value" pairs joined by "@PS1@".
  std::string toString() const;

 private:
  std::array<uint64_t, kCount> values_{};
};

}  // namespace kelt_pcdn::main_access
