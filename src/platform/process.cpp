/*
 * Tells the process its id, its environment and the cache directory that follows from it, and puts
 * errno values into words.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

std::optional<std::string> environmentValue(const char* name) {
  // Also null when the program runs with raised privileges, so the cache directory then falls back
  // to ./.cache.
  const char* value = secure_getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

std::string userCacheDirectory() {
  if (auto cache = environmentValue("XDG_CACHE_HOME"); cache && cache->starts_with('/')) return *cache;
  if (auto home = environmentValue("HOME"); home && !home->empty()) return *home + "/.cache";
  return "./.cache";
}

std::string errorText(int error) { return std::generic_category().message(error); }

}  // namespace platform
