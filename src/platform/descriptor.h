#pragma once

#include <cstddef>
#include <utility>

namespace platform {

using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

/// Owns one open file or socket. None that this layer opens is inherited by the host's child processes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(Handle handle) : handle_(handle) {}
  Descriptor(Descriptor&& other) noexcept : handle_(std::exchange(other.handle_, kInvalidHandle)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kInvalidHandle);
    }
    return *this;
  }
  ~Descriptor() { close(); }

  bool valid() const { return handle_ != kInvalidHandle; }
  Handle handle() const { return handle_; }
  void close();

 private:
  Handle handle_ = kInvalidHandle;
};

/// The outcome of a read or a write: how much was moved, and an errno value (0 for none).
struct IoResult {
  size_t count = 0;
  int error = 0;

  bool ok() const { return error == 0; }
  /// Nothing is wrong, but the socket is not ready.
  bool wouldBlock() const;
};

}  // namespace platform
