#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What all resource buffers have in common on disk.
namespace kelt_pcdn::main_access {

/// Behind the name of a data file that is still being written.
inline constexpr const char* kDataTempSuffix = ".aettd";

/// The directory that holds `path`: "." for "name", "/" for "/name".
std::string directoryOf(std::string_view path);

/// Makes a directory with all its missing parents. Answers 0 or an errno value.
int makeDirectories(const std::string& path);

/// Where a path leads, however it is written: "d/a", "d//a", "./d/a" and "e/../d/a" lead to one place, and so do two
/// ways to a directory through links. It is told by the directories on the way that exist, so that it can be told
/// before the rest is made; but it is to be asked again once the rest may have been.
struct FilePlace {
  /// A directory on the way that exists, and the way on from it, as written.
  struct Anchor {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string below;  ///< The directories after it, each followed by "/".

    bool operator==(const Anchor&) const = default;
  };

  static FilePlace of(std::string_view path);

  /// Whether the two lead into one directory. They are compared at the deepest existing directory that both pass
  /// through: a directory further on that was made or removed between the two looks changes nothing.
  bool isInDirectoryOf(const FilePlace& other) const;
  bool isSameFileAs(const FilePlace& other) const { return name == other.name && isInDirectoryOf(other); }

  std::vector<Anchor> anchors;  ///< Outermost first; only the text is left when not even the first exists.
  std::string name;  ///< The last part, as written: that is what the names of a buffer's other files begin with.
};

}  // namespace kelt_pcdn::main_access
