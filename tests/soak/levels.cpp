#include "soak/levels.h"

#include <malloc.h>

#include "base/format.h"
#include "platform/file.h"

// Null unless a sanitizer has replaced the allocator.
extern "C" __attribute__((weak, visibility("default"))) size_t __sanitizer_get_current_allocated_bytes();

namespace soak {
namespace {

size_t countEntries(const char* directory) { return platform::listDirectory(directory).value().size(); }

size_t heapBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

}  // namespace

Levels Levels::measure() {
  return {countEntries("/proc/self/task"), countEntries("/proc/self/fd"), heapBytes() / 1024};
}

std::string Levels::text() const {
  return kelt_pcdn::formatText("%u threads, %u descriptors, %u KiB of heap", threads, descriptors, heapKib);
}

}  // namespace soak
