#include "task/peer_counters.h"

#include <string_view>

namespace kelt_pcdn::main_access {

std::string PeerCounters::toString() const {
  static constexpr std::array<std::string_view, kCount> kNames = {
      "CacheSizeB", "DownTimeoCnt", "DowningTskCnt", "NoDataCnt",   "NoFileCnt",    "NoPeerCnt",    "PrepTskCnt",
      "PunchedCnt", "QryCnt",       "RanNoBWCnt",    "RanTimeoCnt", "RateLimitCnt", "RecvTimeoCnt", "SuccCnt"};
  std::string text;
  for (size_t i = 0; i < kCount; ++i) {
    if (i != 0) text += "@PS1@";
    text.append(kNames[i]).append(":").append(std::to_string(values_[i]));
  }
  return text;
}

}  // namespace kelt_pcdn::main_access
