// Preloaded into a process, makes its sockets what a stock kernel gives a program without privilege: a buffer asked
// for is capped at 212992 bytes (the kernel then counts 425984), and the forms that pass the ceiling are refused.
// The benchmark and the demo use it to measure the engine as most users' machines have it, whatever this one allows.
//
// usage: LD_PRELOAD=libpcdn_stock_buffer.so PROGRAM...
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kStockBufferBytes = 212992;  // net.core.rmem_max and wmem_max of a stock kernel

using SetOption = int (*)(int, int, int, const void*, socklen_t);

}  // namespace

extern "C" __attribute__((visibility("default"))) int setsockopt(int handle, int level, int name, const void* value,
                                                                 socklen_t length) {
  static const auto system = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "setsockopt"));
  if (level == SOL_SOCKET && (name == SO_RCVBUFFORCE || name == SO_SNDBUFFORCE)) {
    errno = EPERM;
    return -1;
  }
  if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_SNDBUF) && length == sizeof(int) && value != nullptr) {
    const int capped = std::min(*static_cast<const int*>(value), kStockBufferBytes);
    return system(handle, level, name, &capped, sizeof capped);
  }
  return system(handle, level, name, value, length);
}
