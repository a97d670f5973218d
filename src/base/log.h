#pragma once

#include <atomic>

#include "base/format.h"

// LOG_INFO("[task] started %u", id) queues the line "INFO [qualified::function-line] [task] started 7".
// Any thread; never touches the disk or errno. The arguments are evaluated only when the level is on.
// base/format.h has the conversions. Pass every URL through maskUrl().
#define LOG_DEBUG(...) LOG_AT(::kelt_pcdn::LogLevel::kDebug, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(::kelt_pcdn::LogLevel::kInfo, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(::kelt_pcdn::LogLevel::kWarn, __VA_ARGS__)
#define LOG_NOTICE(...) LOG_AT(::kelt_pcdn::LogLevel::kNotice, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(::kelt_pcdn::LogLevel::kError, __VA_ARGS__)
#define LOG_FLOW(...) LOG_AT(::kelt_pcdn::LogLevel::kFlow, __VA_ARGS__)

#define LOG_AT(level, ...)                                                                                       \
  do {                                                                                                           \
    if (::kelt_pcdn::isLogOn(level)) {                                                                           \
      ::kelt_pcdn::pcdnLog({level, __PRETTY_FUNCTION__, __LINE__}, /* NOLINT(bugprone-lambda-*) */ __VA_ARGS__); \
    }                                                                                                            \
  } while (false)

namespace kelt_pcdn {

enum class LogLevel : uint32_t { kDebug = 0, kInfo = 1, kWarn = 2, kNotice = 3, kError = 4, kOff = 5, kFlow = 6 };

struct LogSite {
  LogLevel level;
  const char* signature;  ///< As the compiler spells it; the line shows the qualified name alone.
  int line;
};

namespace log_detail {
extern std::atomic<LogLevel> threshold;  // Off while no LogFile exists.
void queueLine(const LogSite& site, std::string_view format, std::span<const FormatArg> args);
}  // namespace log_detail

inline bool isLogOn(LogLevel level) {
  return level != LogLevel::kOff && level >= log_detail::threshold.load(std::memory_order_relaxed);
}

template <typename... Args>
void pcdnLog(const LogSite& site, Format<Args...> format, const Args&... args) {
  log_detail::queueLine(site, format.text, std::array<FormatArg, sizeof...(Args)>{FormatArg(args)...});
}

}  // namespace kelt_pcdn
