#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/system_call.h"

namespace platform {
namespace {

int openFlags(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead: return O_RDONLY;
    case File::Mode::kReadWrite: return O_RDWR;
    case File::Mode::kOpenOrCreate: return O_RDWR | O_CREAT;
    case File::Mode::kTruncate: return O_RDWR | O_CREAT | O_TRUNC;
    case File::Mode::kAppend: return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

std::atomic<DiskCallLog*> disk_call_log = nullptr;

// 0, or the error that a test's hold makes of the call.
template <typename Describe>
int logDiskCall(Describe describe) {
  DiskCallLog* log = disk_call_log;
  return log != nullptr ? log->add(describe()) : 0;
}

// Only for the log: the name that the descriptor was opened under, as the system gives it now.
std::string pathOf(Handle handle) {
  std::array<char, 4096> path{};
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(handle)).c_str(), path.data(), path.size());
  return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

template <typename Write>
int writeAll(std::string_view bytes, Write write) {
  for (size_t done = 0; done < bytes.size();) {
    const IoResult result = systemCall([&] { return write(bytes.substr(done), done); });
    if (!result.ok()) return result.error;
    if (result.count == 0) return ENOSPC;
    done += result.count;
  }
  return 0;
}

}  // namespace

int File::open(const std::string& path, Mode mode) {
  const IoResult result = systemCall([&] { return ::open(path.c_str(), openFlags(mode) | O_CLOEXEC, 0666); });
  descriptor_ = result.ok() ? Descriptor(static_cast<Handle>(result.count)) : Descriptor();
  return result.error;
}

IoResult File::readAt(uint64_t offset, std::span<char> buffer) const {
  size_t done = 0;
  while (done < buffer.size()) {
    const IoResult result = systemCall(
        [&] { return pread(handle(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done)); });
    if (result.count == 0) return {done, result.error};
    done += result.count;
  }
  return {done};
}

int File::writeAt(uint64_t offset, std::string_view bytes) const {
  return writeAll(bytes, [&](std::string_view rest, size_t done) {
    return pwrite(handle(), rest.data(), rest.size(), static_cast<off_t>(offset + done));
  });
}

int File::append(std::string_view bytes) const {
  return writeAll(bytes, [&](std::string_view rest, size_t) { return write(handle(), rest.data(), rest.size()); });
}

std::optional<uint64_t> File::size() const {
  struct stat status {};
  if (fstat(handle(), &status) != 0) return std::nullopt;
  return status.st_size;
}

int File::syncData() const {
  if (const int held = logDiskCall([this] { return "sync " + pathOf(handle()); })) return held;
  return systemCall([&] { return fdatasync(handle()); }).error;
}

namespace {

FileStatus statusOf(const struct stat& status) {
  return FileStatus{.size = static_cast<uint64_t>(status.st_size),
                    .modifiedNs = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec,
                    .isDirectory = S_ISDIR(status.st_mode),
                    .device = static_cast<uint64_t>(status.st_dev),
                    .inode = static_cast<uint64_t>(status.st_ino),
                    .links = status.st_nlink};
}

}  // namespace

std::optional<FileStatus> File::status() const {
  struct stat status {};
  if (fstat(handle(), &status) != 0) return std::nullopt;
  return statusOf(status);
}

std::optional<FileStatus> fileStatus(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return statusOf(status);
}

int makeDirectory(const std::string& path) {
  const int error = errorOf(mkdir(path.c_str(), 0777));
  const auto status = fileStatus(path);
  return status && status->isDirectory ? 0 : error;
}

int renameFile(const std::string& from, const std::string& to) {
  if (const int held = logDiskCall([&] { return "rename " + from + " " + to; })) return held;
  return errorOf(rename(from.c_str(), to.c_str()));
}

int removeFile(const std::string& path) {
  if (const int held = logDiskCall([&] { return "remove " + path; })) return held;
  return errorOf(unlink(path.c_str()));
}

int syncDirectory(const std::string& path) {
  if (const int held = logDiskCall([&] { return "sync directory " + path; })) return held;
  const IoResult opened = systemCall([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (!opened.ok()) return opened.error;
  const Descriptor directory(static_cast<Handle>(opened.count));
  return systemCall([&] { return fsync(directory.handle()); }).error;
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
  if (!directory) return std::nullopt;

  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory.get())) {  // NOLINT(concurrency-mt-unsafe): the stream is ours alone
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

DiskCallLog::DiskCallLog(Hold hold) : hold_(std::move(hold)) { disk_call_log = this; }

DiskCallLog::~DiskCallLog() { disk_call_log = nullptr; }

std::vector<std::string> DiskCallLog::calls() const {
  const std::lock_guard guard(lock_);
  return calls_;
}

int DiskCallLog::add(const std::string& call) {
  {
    const std::lock_guard guard(lock_);
    calls_.push_back(call);
  }
  return hold_ ? hold_(call) : 0;
}

int readWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  File file;
  if (const int error = file.open(path, File::Mode::kRead)) return error;

  std::array<char, 16384> block;
  for (;;) {
    const IoResult result = systemCall([&] { return read(file.handle(), block.data(), block.size()); });
    if (result.count == 0) return result.error;
    contents.append(block.data(), result.count);
  }
}

}  // namespace platform
