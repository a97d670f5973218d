#include "platform/random.h"

#include <sys/random.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {
namespace {

uint64_t seed() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
  return wallClockUs() ^ uint64_t { processId() } << 40;
}

}  // namespace

// A counter put through a mixing function: one atomic add is all the state that threads share.
uint32_t random32() {
  static std::atomic<uint64_t> counter = seed();
  uint64_t mixed = counter.fetch_add(0x9E3779B97F4A7C15, std::memory_order_relaxed);
  mixed = (mixed ^ mixed >> 30) * 0xBF58476D1CE4E5B9;
  mixed = (mixed ^ mixed >> 27) * 0x94D049BB133111EB;
  return static_cast<uint32_t>(mixed >> 32);
}

}  // namespace platform
