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
  // However small a buffer the system reports, half a range may be awaited.
  static constexpr uint64_t kMinimumBytes = 64 * 1024;

  // Of data, as the socket tells it.
  explicit InFlightBound(uint64_t holdsBytes = 0) { setHolds(holdsBytes); }

  // A new socket may have another buffer.
  void setHolds(uint64_t holdsBytes);
  // `now` may be a little older than that of a drop before: a batch's time is read at its start.
  void onDrops(uint32_t now);

  // Whether a range may be asked for now. One is always allowed when nothing is awaited, however long.
  bool admits(uint64_t awaitedBytes, uint64_t rangeBytes, uint32_t now);
  // Nothing while there is no bound.
  std::optional<uint64_t> limit(uint32_t now);

 private:
  uint64_t holds_ = kMinimumBytes;
  std::optional<uint32_t> last_drop_;
};

}  // namespace kelt_pcdn::p2plib
