#include "platform/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {
namespace {

uint64_t seed() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
  return wallClockUs() ^ uint64_t { processId() } << 40;
}

// Fills `size` bytes from the kernel's pool. getrandom waits only until the pool is first seeded at boot; should the
// call be missing or keep failing, a counter put through the mixer still gives distinct values.
void fillFromKernel(void* bytes, size_t size) {
  auto* next = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t got = getrandom(next, size, 0);
    if (got > 0) {
      next += got;
      size -= static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      for (; size > 0; --size) *next++ = static_cast<unsigned char>(random32() ^ wallClockUs());
    }
  }
}

}  // namespace

uint32_t unguessable32() {
  uint32_t value = 0;
  fillFromKernel(&value, sizeof value);
  return value;
}

// A counter put through a mixing function: one atomic add is all the state that threads share.
uint32_t random32() {
  static std::atomic<uint64_t> counter = seed();
  uint64_t mixed = counter.fetch_add(0x9E3779B97F4A7C15, std::memory_order_relaxed);
  mixed = (mixed ^ mixed >> 30) * 0xBF58476D1CE4E5B9;
  mixed = (mixed ^ mixed >> 27) * 0x94D049BB133111EB;
  return static_cast<uint32_t>(mixed >> 32);
}

}  // namespace platform
