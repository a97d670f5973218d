#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/csignal.h"
#include "base/log.h"
#include "platform/thread.h"

namespace kelt_pcdn {

class RotatingFile;

/// The process's one log writer. Any thread queues lines; a thread of its own puts them on disk every 50 ms.
/// A line that finds the queue full is dropped, so a slow disk costs neither time nor memory.
class LogFile {
 public:
  static void createInstance();
  /// Safe against threads that are logging meanwhile.
  static void destroyInstance();
  /// Null before createInstance and after destroyInstance.
  static LogFile* instance();

  ~LogFile();

  /// Starts the writer; the directory is made with the first line. An empty one switches this log off for good.
  void init(const std::string& directory);
  /// Writes what is still queued and closes the files.
  void uninit();

  /// Queues a line with the instance, if there is one and it takes lines.
  static void write(LogLevel level, std::string text);
  /// False when a line would be dropped anyway, so that nobody pays for formatting it.
  static bool hasRoom();

  /// Levels above kOff are ignored.
  void setLevel(LogLevel level);
  LogLevel getLevel() const;

  /// Set by the file "pcdndebug.txt" in the directory. It does not change what is logged.
  void setDebug(bool on) { debug_ = on; }
  bool isDebug() const { return debug_; }

 private:
  struct Line {
    uint64_t wallClockUs;
    std::string text;
  };
  using Lines = std::vector<Line>;

  LogFile();
  void writerLoop();
  void writeQueued();
  void writeLines(const Lines& lines, RotatingFile& file);
  void scramble(std::span<char> bytes);

  // Under the lock that also guards the instance pointer.
  Lines main_queue_;
  Lines flow_queue_;
  bool accepting_ = false;

  std::atomic<bool> stopping_ = false;
  std::atomic<bool> debug_ = false;

  // The writer's own.
  std::unique_ptr<RotatingFile> main_file_;
  std::unique_ptr<RotatingFile> flow_file_;
  bool scrambling_ = false;  // Nothing turns it on.
  std::array<char, 16> key_{};
  size_t key_position_ = 0;

  vexTrans::CSignal stop_signal_;
  platform::Thread writer_;
};

}  // namespace kelt_pcdn
