#include "base/log_file.h"

#include <algorithm>
#include <utility>

#include "base/critical_section.h"
#include "base/rotating_file.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace kelt_pcdn {
namespace {

constexpr size_t kQueueLimit = 1000;
constexpr uint32_t kWritePeriodMs = 50;
constexpr size_t kMaxLineLength = 1023;
constexpr size_t kLineAlignment = 16;

CriticalSection log_lock;
LogFile* the_log = nullptr;
std::atomic<bool> has_room = false;

/// "2026-12-19 14:30:05.7 ". Lines come in bursts, so the calendar is asked once a second.
class TimeStamper {
 public:
  void append(std::string& line, uint64_t wallClockUs) {
    if (const uint64_t second = wallClockUs / 1000000; second != second_) {
      second_ = second;
      text_ = platform::formatLocalTime(second, "%Y-%m-%d %H:%M:%S.");
    }
    line.append(text_).append(std::to_string(wallClockUs / 1000 % 1000)).append(" ");
  }

 private:
  uint64_t second_ = 0;
  std::string text_;
};

void cutAndPad(std::string& line) {
  line.resize(std::min(line.size(), kMaxLineLength));
  line.append(kLineAlignment - 1 - line.size() % kLineAlignment, ' ').append("\n");
}

}  // namespace

void LogFile::createInstance() {
  const AutoLock guard(log_lock);
  if (the_log != nullptr) return;
  the_log = new LogFile();
  log_detail::threshold = LogLevel::kInfo;
}

void LogFile::destroyInstance() {
  std::unique_ptr<LogFile> log;  // Dies after the lock is released: its writer needs it.
  const AutoLock guard(log_lock);
  log.reset(std::exchange(the_log, nullptr));
  log_detail::threshold = LogLevel::kOff;
}

LogFile* LogFile::instance() {
  const AutoLock guard(log_lock);
  return the_log;
}

LogFile::LogFile() = default;

LogFile::~LogFile() { uninit(); }

void LogFile::init(const std::string& directory) {
  if (writer_.joinable()) return;
  if (directory.empty()) stopping_ = true;
  if (stopping_) return;

  if (platform::pathExists(directory + "/pcdndebug.txt")) setDebug(true);
  std::generate(key_.begin(), key_.end(), [] { return static_cast<char>(platform::random32()); });
  main_file_ = std::make_unique<RotatingFile>(directory, "pcdnvodsdk", RotatingFile::Prunes::kAllBackups);
  flow_file_ = std::make_unique<RotatingFile>(directory, "flow", RotatingFile::Prunes::kOwnBackups);

  const AutoLock guard(log_lock);
  has_room = accepting_ = writer_.start("", [this] { writerLoop(); });
}

void LogFile::uninit() {
  {
    const AutoLock guard(log_lock);
    if (std::exchange(accepting_, false)) has_room = false;
  }
  stopping_ = true;
  stop_signal_.notify();
  writer_.join();
  main_file_.reset();
  flow_file_.reset();
}

void LogFile::write(LogLevel level, std::string text) {
  const uint64_t now = platform::wallClockUs();
  const AutoLock guard(log_lock);
  if (the_log == nullptr || !has_room) return;

  Lines& queue = level == LogLevel::kFlow ? the_log->flow_queue_ : the_log->main_queue_;
  if (queue.size() <= kQueueLimit) queue.push_back({now, std::move(text)});
  if (the_log->main_queue_.size() > kQueueLimit) has_room = false;
}

bool LogFile::hasRoom() { return has_room.load(std::memory_order_relaxed); }

void LogFile::setLevel(LogLevel level) {
  if (level <= LogLevel::kOff) log_detail::threshold = level;
}

LogLevel LogFile::getLevel() const { return log_detail::threshold; }

// The batch after the stop is written too: it holds the shut-down lines, and the queue's limit keeps it short.
void LogFile::writerLoop() {
  for (bool last = false; !last;) {
    stop_signal_.wait(kWritePeriodMs);
    last = stopping_;
    try {
      writeQueued();
    } catch (const std::bad_alloc&) {
      // The batch is lost, as with a full disk.
    }
  }
}

void LogFile::writeQueued() {
  Lines mainLines;
  Lines flowLines;
  {
    const AutoLock guard(log_lock);
    mainLines.swap(main_queue_);
    flowLines.swap(flow_queue_);
    if (accepting_) has_room = true;
  }
  writeLines(mainLines, *main_file_);
  writeLines(flowLines, *flow_file_);
}

void LogFile::writeLines(const Lines& lines, RotatingFile& file) {
  TimeStamper stamper;
  std::string finished;
  for (const Line& line : lines) {
    finished.clear();
    stamper.append(finished, line.wallClockUs);
    cutAndPad(finished.append(line.text));
    if (scrambling_) scramble(finished);
    if (!file.add(finished)) return;
  }
  file.flush();
}

void LogFile::scramble(std::span<char> bytes) {
  for (char& byte : bytes) {
    byte = static_cast<char>(byte ^ key_[key_position_]);
    key_position_ = (key_position_ + 1) % key_.size();
  }
}

}  // namespace kelt_pcdn
