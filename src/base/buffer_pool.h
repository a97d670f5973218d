#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/critical_section.h"

namespace common {

class MemBuffer;

/// A block of raw storage, not cleared.
struct TBuffer {
  static constexpr uint32_t kUnpooled = 5;

  TBuffer() = default;
  explicit TBuffer(uint32_t size, uint32_t poolClass = kUnpooled)
      : data(std::make_unique_for_overwrite<char[]>(size)), capacity(size), sizeClass(poolClass) {}

  std::unique_ptr<char[]> data;
  uint32_t capacity = 0;
  uint32_t sizeClass = kUnpooled;  ///< Below kUnpooled: a pool's block of 1024 << sizeClass bytes.
};

/// The smallest power of two above `value`.
uint32_t nextPow2(uint32_t value);

/// Lends blocks of 1, 2, 4, 8 and 16 KiB up to a byte budget; beyond it, and for larger sizes, it serves from the
/// heap. Any thread. Always held by a shared pointer.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  explicit BufferPool(uint32_t budget) : remaining_(budget) {}

  TBuffer alloc(uint32_t size);
  void free(TBuffer block);
  /// An empty buffer with room for `size` bytes, whose storage comes back here.
  std::shared_ptr<MemBuffer> getMemBuffer(uint32_t size);

 private:
  bool reclaimLargerThan(uint32_t sizeClass);

  kelt_pcdn::CriticalSection lock_;
  uint32_t remaining_;  // Budget not yet turned into blocks.
  std::array<std::vector<TBuffer>, TBuffer::kUnpooled> free_lists_;
};

}  // namespace common
