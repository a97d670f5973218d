#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

/// Bytes of a resource, both ends included.
struct ByteSpan {
  /// An end that is left open: the resource's last byte, or the first of a buffer's range.
  static constexpr uint64_t kOpen = UINT64_MAX;

  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t length() const { return end - start + 1; }
  bool contains(const ByteSpan& other) const { return start <= other.start && other.end <= end; }
  /// False for no bytes at all, and for a length that would wrap.
  bool holds(uint64_t offset, uint64_t count) const {
    return count > 0 && start <= offset && offset <= end && count - 1 <= end - offset;
  }
  /// The two must overlap.
  ByteSpan clippedTo(const ByteSpan& other) const {
    return {start > other.start ? start : other.start, end < other.end ? end : other.end};
  }

  bool operator==(const ByteSpan&) const = default;
};

}  // namespace kelt_pcdn::main_access
