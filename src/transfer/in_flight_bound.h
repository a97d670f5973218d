#pragma once

#include <cstdint>
#include <optional>

namespace kelt_pcdn::p2plib {

// How many bytes the transfers may have asked for and not yet received, across all of them. An edge node sends a
// range as fast as it can, and the protocol has no way to slow it: what arrives beyond what the socket holds while
// the engine is busy elsewhere is dropped whole, and every loss costs its transfer a report round.
//
// Without a drop there is no bound, so that a path that paces what arrives sees no change. A drop brings the bound
// down to what the socket's buffer holds; every period without a drop adds as much again, so that a path that drops
// now and then keeps near what the buffer holds, and once the bound is far past what any burst of ranges asks, it is
// lifted. Decisions only: the caller passes the time.
class InFlightBound {
 public:
  static constexpr uint32_t kGrowthPeriodMs = 1000;
  static constexpr uint64_t kLiftedBytes = uint64_t{256} << 20;

  // The socket's buffer as the system counts it: twice the data that it holds at the worst.
  explicit InFlightBound(uint64_t bufferBytes = 0) { setBuffer(bufferBytes); }

  // A new socket may have another buffer.
  void setBuffer(uint64_t bufferBytes);
  void onDrops(uint32_t now);

  // Whether a range may be asked for now. One is always allowed when nothing is awaited, however long.
  bool admits(uint64_t awaitedBytes, uint64_t rangeBytes, uint32_t now);
  // Nothing while there is no bound.
  std::optional<uint64_t> limit(uint32_t now);

 private:
  uint64_t floor_ = 0;
  std::optional<uint32_t> last_drop_;
};

}  // namespace kelt_pcdn::p2plib
