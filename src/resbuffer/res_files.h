#pragma once

#include <string>
#include <string_view>

// What all resource buffers have in common on disk.
namespace kelt_pcdn::main_access {

/// Behind the name of a data file that is still being written.
inline constexpr const char* kDataTempSuffix = ".aettd";

/// The directory that holds `path`: "." for "name", "/" for "/name".
std::string directoryOf(std::string_view path);

/// Makes a directory with all its missing parents. Answers 0 or an errno value.
int makeDirectories(const std::string& path);

}  // namespace kelt_pcdn::main_access
