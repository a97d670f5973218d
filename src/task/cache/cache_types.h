#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "task/downloader_callback.h"
#include "task/task_error.h"

namespace kelt_pcdn::main_access {

// Blocks are absolute: block b covers the bytes from b * kBlockSize on, wherever a window starts.
inline constexpr uint32_t kBlockSize = 32768;
inline constexpr uint64_t kNoOffset = UINT64_MAX;
inline constexpr uint32_t kNoSubCache = UINT32_MAX;

constexpr uint64_t blockOf(uint64_t offset) { return offset / kBlockSize; }
constexpr bool startsBlock(uint64_t offset) { return offset % kBlockSize == 0; }

// Bytes of a resource, both ends included. Default-constructed it means "no range".
struct CacheRange {
  uint64_t first = kNoOffset;
  uint64_t last = kNoOffset;

  static constexpr CacheRange ofBlock(uint64_t block) {
    return {block * kBlockSize, block * kBlockSize + (kBlockSize - 1)};
  }

  constexpr bool isSet() const { return first != kNoOffset && last != kNoOffset; }
  constexpr uint64_t length() const { return last - first + 1; }
  constexpr bool contains(uint64_t offset) const { return first <= offset && offset <= last; }
  constexpr bool contains(CacheRange other) const { return contains(other.first) && contains(other.last); }

  // What both ranges cover; no range when they do not meet.
  constexpr CacheRange clippedTo(CacheRange other) const {
    const CacheRange shared{std::max(first, other.first), std::min(last, other.last)};
    return shared.first <= shared.last ? shared : CacheRange{};
  }

  // The front of this range that one request may ask for: whole blocks, at most maxBytes of them
  // but at least one. A front that starts inside a block ends with that block, because a peer
  // counts its packets from the request's first byte and the next block counts from its own.
  constexpr CacheRange requestFront(uint32_t maxBytes) const {
    const uint64_t blocks = startsBlock(first) ? std::max(maxBytes / kBlockSize, 1U) : 1;
    const uint64_t lastBlock = std::min(blockOf(first) + blocks - 1, blockOf(last));
    return {first, std::min(ofBlock(lastBlock).last, last)};
  }

  friend constexpr bool operator==(const CacheRange&, const CacheRange&) = default;
  friend constexpr bool operator<(const CacheRange& a, const CacheRange& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  }
};

// One value for each source of data, and one for DataRecvType::kAll.
template <typename T>
struct PerSource {
  T& operator[](DataRecvType source) { return values[static_cast<size_t>(source)]; }
  const T& operator[](DataRecvType source) const { return values[static_cast<size_t>(source)]; }

  std::array<T, kDataRecvTypeCount> values{};
};

// Takes over each completed block, clipped to the window. It must not call back into the cache.
using BlockFunction = std::function<void(uint32_t taskId, uint64_t offset, std::string&& bytes, DataRecvType source)>;

// The outcome of a write. The negative values reach the host through cacheWriteErrorCode.
enum class CacheResult : int {
  kCompleted = 1,  // the last bytes stored completed their block (or packet)
  kStored = 0,
  kNoCache = -4,
  kAlreadyPresent = -6,
  kOffsetOutsideWindow = -7,
  kBlockBehindWindow = -8,
  kPieceOutsideWindow = -9,
  kSliceOutsideBlock = -10,
  kPacketAlreadyComplete = -13,
  kEmptyPart = -14,
  kPartOutsidePacket = -15,
  kPartTooLong = -16,
  kPartBeforeCursor = -17,
  kPartAfterCursor = -18,
};

constexpr bool isFailure(CacheResult result) { return static_cast<int>(result) < 0; }

// The error code of a task whose write was refused.
constexpr uint32_t cacheWriteErrorCode(CacheResult result) { return cacheWriteErrorCode(static_cast<int>(result)); }

}  // namespace kelt_pcdn::main_access
