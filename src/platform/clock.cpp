#include "platform/clock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

std::atomic<uint64_t> offset_ms = 0;
std::atomic<uint64_t> frozen_ms = 0;  // 0 while the clock runs.

uint64_t readClockUs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint64_t systemMs() { return readClockUs(CLOCK_MONOTONIC) / 1000; }

}  // namespace

uint64_t monotonicMs() {
  const uint64_t frozen = frozen_ms;
  return frozen != 0 ? frozen : systemMs() + offset_ms;
}

uint64_t wallClockUs() { return readClockUs(CLOCK_REALTIME); }

std::string formatLocalTime(uint64_t seconds, const char* format) {
  const auto time = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&time, &local);
  std::array<char, 64> text{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return {text.data(), strftime(text.data(), text.size(), format, &local)};
#pragma GCC diagnostic pop
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ManualClock::ManualClock(Mode mode) {
  // Slightly ahead, so that no thread has already read a later time.
  if (mode == Mode::kFrozen) frozen_ms = monotonicMs() + 1;
}

ManualClock::~ManualClock() {
  if (frozen_ms == 0) return;
  offset_ms = frozen_ms - systemMs();
  frozen_ms = 0;
}

void ManualClock::advance(uint64_t ms) { (frozen_ms != 0 ? frozen_ms : offset_ms) += ms; }

void ManualClock::advanceToStamp(uint32_t stamp) { advance(stamp - static_cast<uint32_t>(monotonicMs())); }

}  // namespace platform
