#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "task/cache/cache_pkt.h"

namespace kelt_pcdn::main_access {

// A block that arrives in parts. Its packets are counted from its own first byte and may come in
// any order.
class CacheUnit {
 public:
  // `range` is one block, or the part of one that lies in the window.
  explicit CacheUnit(CacheRange range);
  CacheUnit(const CacheUnit&) = delete;  // the packets point into the buffer
  CacheUnit& operator=(const CacheUnit&) = delete;

  // After a failure the unit is of no further use.
  CacheResult Add(CacheSlice slice);
  bool IsComplete() const { return open_packets_ == 0; }

  // Hands over the bytes of a complete unit without copying them; empty while it is incomplete.
  std::string GetData() &&;

 private:
  static constexpr uint32_t kPacketSize = 1024;

  size_t packetOf(uint64_t offset) const;
  CacheRange rangeOfPacket(size_t index) const;

  CacheRange range_;
  std::string buffer_;
  std::array<CachePkt, kBlockSize / kPacketSize> packets_;
  size_t open_packets_;
};

}  // namespace kelt_pcdn::main_access
