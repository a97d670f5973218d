#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

// Operations that answer an int answer 0 or an errno value.
namespace platform {

/// An open file of raw bytes. New files get the permissions 0666, less the umask.
class File {
 public:
  enum class Mode {
    kRead,          ///< Must exist.
    kReadWrite,     ///< Must exist.
    kOpenOrCreate,  ///< Read and write; what it holds stays.
    kTruncate,      ///< Read and write; created or emptied.
    kAppend,        ///< Write at the end; created when missing.
  };

  int open(const std::string& path, Mode mode);
  void close() { descriptor_.close(); }
  bool isOpen() const { return descriptor_.valid(); }
  Handle handle() const { return descriptor_.handle(); }

  /// Fills the buffer; the count is short only at the end of the file or with an error.
  IoResult readAt(uint64_t offset, std::span<char> buffer) const;
  /// Writes every byte, or fails.
  int writeAt(uint64_t offset, std::string_view bytes) const;
  /// Writes every byte behind the last append, or fails.
  int append(std::string_view bytes) const;
  std::optional<uint64_t> size() const;

 private:
  Descriptor descriptor_;
};

struct FileStatus {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool isDirectory = false;
};

std::optional<FileStatus> fileStatus(const std::string& path);
inline bool pathExists(const std::string& path) { return fileStatus(path).has_value(); }

/// One level; a directory that exists already is a success.
int makeDirectory(const std::string& path);
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);

/// The names in a directory, without "." and "..".
std::optional<std::vector<std::string>> listDirectory(const std::string& path);

/// Reads a whole file, also one that reports no size (as those under /proc do).
int readWholeFile(const std::string& path, std::string& contents);

}  // namespace platform
