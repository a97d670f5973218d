#pragma once

#include <cstdint>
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

/// Where a path leads, however it is written: "d/a", "d//a", "./d/a" and "e/../d/a" lead to one place, and so do two
/// ways to a directory through links. The place is told by the deepest directory on the way that exists, so that it
/// can be told before the rest is made; but it is to be asked again once the rest may have been.
struct FilePlace {
  static FilePlace of(std::string_view path);

  bool isInDirectoryOf(const FilePlace& other) const {
    return device == other.device && inode == other.inode && below == other.below;
  }
  bool operator==(const FilePlace&) const = default;

  uint64_t device = 0;
  uint64_t inode = 0;
  std::string below;  ///< The directories under that one, which do not exist yet.
  std::string name;   ///< The last part, as written: that is what the names of a buffer's other files begin with.
};

}  // namespace kelt_pcdn::main_access
