#pragma once

#include <cstdint>
#include <string>

namespace kelt_pcdn::main_access {

// Names one resource: the identity of its channel and of the peer events about it.
struct ChannelInfo {
  std::string resId;
  std::string cacheKey;  // the task's file name
  uint64_t billId = 0;
  std::string url;
  uint64_t rangeStart = 0;  // 0 to 0 stands for the whole resource
  uint64_t rangeEnd = 0;
};

}  // namespace kelt_pcdn::main_access
