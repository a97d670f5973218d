#include "base/rotating_file.h"

#include <map>

#include "base/log.h"
#include "base/utils.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace kelt_pcdn {
namespace {

constexpr uint64_t kMaxFileSize = 4 << 20;
constexpr size_t kBackupsKept = 2;
constexpr uint64_t kRemovalCheckMs = 1000;
constexpr uint64_t kBackupRetryMs = 60000;
constexpr const char* kPrefix = "zuk-";
constexpr const char* kBackupSuffix = ".bak.wlog";

}  // namespace

RotatingFile::RotatingFile(std::string directory, std::string_view name, Prunes prunes)
    : directory_(std::move(directory)),
      path_(formatText("%s/%s%s.txt.wlog", directory_, kPrefix, name)),
      prunes_(prunes) {}

bool RotatingFile::add(std::string_view line) {
  const uint64_t now = platform::monotonicMs();
  if (file_.isOpen() && wasRemoved(now)) file_.close();
  if (!file_.isOpen() && !open(now)) return false;
  if (size_ > kMaxFileSize && !rotate(now)) return false;
  unflushed_.append(line);
  size_ += line.size();
  return true;
}

bool RotatingFile::flush() {
  const bool written = file_.append(unflushed_) == 0;
  unflushed_.clear();
  if (!written) file_.close();
  return written;
}

bool RotatingFile::open(uint64_t now) {
  if (!Utils::createDirectories(directory_) || file_.open(path_, platform::File::Mode::kAppend) != 0) return false;
  size_ = file_.size().value_or(0) + unflushed_.size();
  checked_at_ = now;
  return true;
}

// A removed file goes on taking lines that nobody will read, so it is looked for now and then. Its directory may be
// gone too: it is made again, as for the first line.
bool RotatingFile::wasRemoved(uint64_t now) {
  if (now - checked_at_ < kRemovalCheckMs) return false;
  checked_at_ = now;
  const auto status = file_.status();
  if (status && status->links > 0 && platform::pathExists(path_)) return false;
  LOG_NOTICE("[LogFile] the file was removed, starting it again: %s", path_);
  return true;
}

bool RotatingFile::rotate(uint64_t now) {
  if (!flush()) return false;
  file_.close();
  if (platform::pathExists(path_) && !moveToBackup(now)) startOver();
  return open(now);
}

// After a failed rename the next waits a minute: what made it fail, such as a directory that is read-only or a name
// that is too long, does not go away from one line to the next.
bool RotatingFile::moveToBackup(uint64_t now) {
  if (move_failed_at_ && now - *move_failed_at_ < kBackupRetryMs) return false;
  const uint64_t second = platform::wallClockUs() / 1000000;
  std::string backup = path_ + platform::formatLocalTime(second, "-%m-%d-%H-%M-%S") + kBackupSuffix;
  if (const int error = platform::renameFile(path_, backup)) {
    move_failed_at_ = now;
    LOG_ERROR("[LogFile] rename to a backup failed (%s), next try in a minute: %s", platform::errorText(error), path_);
    return false;
  }
  move_failed_at_.reset();

  if (prunes_ == Prunes::kAllBackups) {
    pruneAllBackups();
  } else {
    pruneOwnBackups(std::move(backup));
  }
  return true;
}

// Without a backup the lines of the last 4 MiB are lost, but the disk holds no more than it would with one.
void RotatingFile::startOver() {
  LOG_WARN("[LogFile] no backup, so the file starts over: %s", path_);
  platform::File emptied;
  emptied.open(path_, platform::File::Mode::kTruncate);
}

void RotatingFile::pruneAllBackups() const {
  const auto names = platform::listDirectory(directory_);
  if (!names) {
    LOG_ERROR("[LogFile] FindFirstFileA failed");
    return;
  }

  std::multimap<int64_t, std::string> oldestFirst;
  for (const std::string& name : *names) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kBackupSuffix)) continue;
    const std::string path = directory_ + "/" + name;
    const auto status = platform::fileStatus(path);
    if (!status) {
      LOG_ERROR("[LogFile] GetFileTime failed %s", path);
      return;
    }
    if (status->isDirectory) continue;
    LOG_DEBUG("filename: %s", path);
    oldestFirst.emplace(status->modifiedNs, path);
  }
  for (; oldestFirst.size() > kBackupsKept; oldestFirst.erase(oldestFirst.begin())) {
    platform::removeFile(oldestFirst.begin()->second);
  }
}

void RotatingFile::pruneOwnBackups(std::string newest) {
  std::erase(own_backups_, newest);  // Two rotations within a second share a name.
  own_backups_.push_back(std::move(newest));
  for (; own_backups_.size() > kBackupsKept; own_backups_.pop_front()) platform::removeFile(own_backups_.front());
}

}  // namespace kelt_pcdn
