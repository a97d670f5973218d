#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelt_pcdn {

/// One log file, "zuk-NAME.txt.wlog". Above 4 MiB it becomes a time-stamped backup, of which the two newest stay.
/// Opened with its first line, and again after a failure, or within a second of its removal.
/// On the log's writer thread.
class RotatingFile {
 public:
  enum class Prunes {
    kAllBackups,  ///< Every log backup in the directory counts.
    kOwnBackups,  ///< Only those that this object made.
  };

  RotatingFile(std::string directory, std::string_view name, Prunes prunes);

  /// Lines reach the disk with the next flush(). False when the file cannot be opened or written.
  bool add(std::string_view line);
  bool flush();

 private:
  bool open(uint64_t now);
  bool wasRemoved(uint64_t now);
  bool rotate(uint64_t now);
  bool moveToBackup(uint64_t now);
  void startOver();
  void pruneAllBackups() const;
  void pruneOwnBackups(std::string newest);

  const std::string directory_;
  const std::string path_;
  const Prunes prunes_;
  platform::File file_;
  uint64_t size_ = 0;  // With the lines not yet flushed.
  std::string unflushed_;
  std::deque<std::string> own_backups_;
  uint64_t checked_at_ = 0;                 // Monotonic ms when the file was last found in its place.
  std::optional<uint64_t> move_failed_at_;  // While a backup cannot be made, the file starts over instead.
};

}  // namespace kelt_pcdn
