#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

uint32_t processId();

std::optional<std::string> environmentValue(const char* name);

/// Where programs of this user keep what can be made again.
std::string userCacheDirectory();

/// The system's words for an errno value.
std::string errorText(int error);

}  // namespace platform
