#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

// Operations that answer an int answer 0 or an errno value.
namespace platform {

struct FileStatus;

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
  /// Returns once what was written has reached the disk, with the size, though not every time stamp.
  int syncData() const;
  std::optional<FileStatus> status() const;

 private:
  Descriptor descriptor_;
};

struct FileStatus {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool isDirectory = false;
  // Together they tell the file, under whatever name.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;  ///< 0 once an open file has been removed.
};

std::optional<FileStatus> fileStatus(const std::string& path);
inline bool pathExists(const std::string& path) { return fileStatus(path).has_value(); }

/// One level; a directory that exists already is a success.
int makeDirectory(const std::string& path);
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);
/// Returns once the names in the directory have reached the disk: after a rename, which of the two survives a power
/// loss.
int syncDirectory(const std::string& path);

/// The names in a directory, without "." and "..".
std::optional<std::vector<std::string>> listDirectory(const std::string& path);

/// Reads a whole file, also one that reports no size (as those under /proc do).
int readWholeFile(const std::string& path, std::string& contents);

/// For tests: while one exists, the calls of this layer that make a file's data or its name last are written down in
/// their order, as "sync <path>", "rename <from> <to>", "sync directory <path>" and "remove <path>". One may exist at
/// a time.
class DiskCallLog {
 public:
  /// Runs on the calling thread before each call that is written down, and may take its time, as a slow disk does;
  /// an errno value that it answers fails the call instead.
  using Hold = std::function<int(const std::string& call)>;

  explicit DiskCallLog(Hold hold = {});
  ~DiskCallLog();
  DiskCallLog(const DiskCallLog&) = delete;
  DiskCallLog& operator=(const DiskCallLog&) = delete;

  std::vector<std::string> calls() const;
  /// Also for a test's own marks between the calls. Answers what the hold answers.
  int add(const std::string& call);

 private:
  const Hold hold_;
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace platform
