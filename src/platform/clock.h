#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// Milliseconds of a clock that never steps back. Its low 32 bits are the engine's time stamps.
uint64_t monotonicMs();

/// Microseconds since 1970.
uint64_t wallClockUs();

/// A wall-clock second in the local time zone, by a strftime format.
std::string formatLocalTime(uint64_t seconds, const char* format);

void sleepMs(uint32_t ms);

/// For tests: moves monotonicMs() by hand. Work threads notice within 100 ms. One may exist at a time, and the
/// clock keeps what it was advanced by afterwards, since it must never step back.
class ManualClock {
 public:
  enum class Mode {
    kRunning,  ///< Time passes as usual, and advance() adds to it.
    kFrozen,   ///< Time passes only through advance().
  };

  explicit ManualClock(Mode mode = Mode::kRunning);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(uint64_t ms);
  /// Advances until the 32-bit stamp reads `stamp`: the way to get close to its wrap.
  void advanceToStamp(uint32_t stamp);
};

}  // namespace platform
