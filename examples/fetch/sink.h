// Where pcdn-fetch puts the bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

static_assert(sizeof(off_t) >= 8, "pcdn-fetch writes past 2 GiB: build it with _FILE_OFFSET_BITS=64");

namespace fetch {

inline std::string systemError(const std::string& action) { return "cannot " + action + ": " + std::strerror(errno); }

// Blocks come in any order: a file takes each at its own place, while standard output, which may be a pipe, takes
// them in order. A block that comes early waits for those before it: in memory while the waiting ones stay within a
// bound, else in a file without a name in `spillDirectory`, which goes with the process however it ends.
class Sink {
 public:
  static constexpr uint64_t kHeldBound = 4 << 20;

  Sink(int file, bool inOrder, uint64_t first, std::string spillDirectory = {}, uint64_t heldBound = kHeldBound)
      : file_(file),
        in_order_(inOrder),
        first_(first),
        spill_directory_(std::move(spillDirectory)),
        held_bound_(heldBound) {}
  ~Sink() {
    if (spill_ >= 0) close(spill_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Answers what went wrong, or nothing.
  std::string put(uint64_t offset, const char* data, uint64_t length) {
    if (!in_order_) {
      return writeAll(file_, data, length, static_cast<off_t>(offset - first_)) ? "" : systemError("write the file");
    }
    if (offset != first_ + in_order_bytes_) return keepEarly(offset, data, length);
    if (!writeAll(file_, data, length, -1)) return systemError("write to standard output");
    in_order_bytes_ += length;
    return putEarlyOnesThatFollow();
  }

  // What standard output has been given.
  uint64_t inOrderBytes() const { return in_order_bytes_; }
  // What the early blocks take in memory.
  uint64_t heldBytes() const { return held_bytes_; }

 private:
  struct Early {
    uint64_t length;
    bool inFile;       // at its own place in the spill file
    std::string held;  // or here
  };

  std::string keepEarly(uint64_t offset, const char* data, uint64_t length) {
    if (held_bytes_ + length <= held_bound_) {
      if (early_.try_emplace(offset, Early{length, false, std::string(data, length)}).second) held_bytes_ += length;
      return {};
    }
    if (spill_ < 0) {
      spill_ = open(spill_directory_.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (spill_ < 0) return spillError();
    }
    if (!writeAll(spill_, data, length, spillPlace(offset))) return spillError();
    if (early_.try_emplace(offset, Early{length, true, {}}).second) ++blocks_in_file_;
    return {};
  }

  std::string putEarlyOnesThatFollow() {
    for (auto next = early_.find(first_ + in_order_bytes_); next != early_.end();
         next = early_.find(first_ + in_order_bytes_)) {
      Early& early = next->second;
      if (early.inFile) {
        early.held.resize(early.length);
        if (!readAll(early.held.data(), early.length, spillPlace(next->first))) return spillError();
        // Nothing waits in the file any more: give its disk back.
        if (--blocks_in_file_ == 0 && ftruncate(spill_, 0) != 0) return spillError();
      } else {
        held_bytes_ -= early.length;
      }
      if (!writeAll(file_, early.held.data(), early.length, -1)) return systemError("write to standard output");
      in_order_bytes_ += early.length;
      early_.erase(next);
    }
    return {};
  }

  off_t spillPlace(uint64_t offset) const { return static_cast<off_t>(offset - first_); }

  std::string spillError() const {
    return systemError("keep early blocks in " + spill_directory_ + " (TMPDIR names another place)");
  }

  bool readAll(char* data, uint64_t length, off_t place) const {
    for (uint64_t done = 0; done < length;) {
      const ssize_t got =
          pread(spill_, data + done, static_cast<size_t>(length - done), place + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) errno = EIO;
      if (got <= 0) return false;
      done += static_cast<uint64_t>(got);
    }
    return true;
  }

  // At `place`, or where the file stands for -1.
  static bool writeAll(int file, const char* data, uint64_t length, off_t place) {
    for (uint64_t done = 0; done < length;) {
      const auto left = static_cast<size_t>(length - done);
      const ssize_t written = place < 0 ? write(file, data + done, left)
                                        : pwrite(file, data + done, left, place + static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      done += static_cast<uint64_t>(written);
    }
    return true;
  }

  const int file_;
  const bool in_order_;
  const uint64_t first_;
  const std::string spill_directory_;
  const uint64_t held_bound_;
  uint64_t in_order_bytes_ = 0;
  uint64_t held_bytes_ = 0;
  std::map<uint64_t, Early> early_;
  int spill_ = -1;
  uint64_t blocks_in_file_ = 0;
};

}  // namespace fetch
