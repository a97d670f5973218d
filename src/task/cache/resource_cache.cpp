#include "task/cache/resource_cache.h"

#include <algorithm>
#include <utility>

#include "base/time_stamp.h"
#include "base/utils.h"

namespace kelt_pcdn::main_access {
namespace {

uint32_t kibRoundedUp(uint64_t bytes) { return static_cast<uint32_t>((bytes + 1023) / 1024); }

uint32_t bytesPerSecond(uint64_t bytes, uint32_t elapsedMs) {
  return static_cast<uint32_t>(Utils::safeDiv64(bytes * 1000, elapsedMs, 0));
}

}  // namespace

ResourceCache::ResourceCache(CacheRange window, uint32_t taskId, BlockFunction onBlock)
    : window_(window),
      blocks_(bitOf(window.last) + 1),
      directory_(window, taskId, std::move(onBlock)),
      alloc_front_(window.first),
      created_at_(nowMs()) {
  samples_.values.fill({0, created_at_});
}

CacheResult ResourceCache::WriteData(uint64_t offset, std::string_view bytes, DataRecvType source) {
  if (IsComplete() || bytes.empty()) {
    return CacheResult::kStored;
  }
  countReceived(source, bytes.size());
  if (!window_.contains(offset)) {
    return CacheResult::kOffsetOutsideWindow;
  }

  const CacheSlice data{offset, bytes};
  CacheResult result = CacheResult::kAlreadyPresent;
  for (uint64_t number = blockOf(offset); number <= blockOf(data.range().last); ++number) {
    const CacheRange block = CacheRange::ofBlock(number).clippedTo(window_);
    if (!block.isSet()) {
      return CacheResult::kBlockBehindWindow;
    }
    if (blocks_.Test(bitOf(block.first))) {
      continue;
    }
    result = directory_.Insert(data.clippedTo(block), source);
    if (isFailure(result)) {
      return result;
    }
    if (result == CacheResult::kCompleted) {
      blocks_.Set(bitOf(block.first));
      returnGrant(block.length());
    }
  }
  return result;
}

bool ResourceCache::IsRangeComplete(CacheRange range) const {
  for (uint64_t bit = bitOf(range.first); bit <= bitOf(range.last); ++bit) {
    if (!blocks_.Test(bit)) {
      return false;
    }
  }
  return true;
}

CacheRange ResourceCache::AllocRange(uint32_t maxBytes) {
  if (IsComplete() || maxBytes == 0 || alloc_front_ > window_.last) {
    return {};
  }
  const CacheRange range = CacheRange{alloc_front_, window_.last}.requestFront(maxBytes);
  alloc_front_ = range.last + 1;
  granted_kb_ += kibRoundedUp(range.length());
  return range;
}

CacheRange ResourceCache::GetAbandonedRange(uint32_t maxBytes) {
  if (alloc_front_ == window_.first) {
    return {};
  }
  const std::vector<CacheRange> missing = GetMissingRanges({window_.first, alloc_front_ - 1});
  return missing.empty() ? CacheRange{} : missing.front().requestFront(maxBytes);
}

uint64_t ResourceCache::ReleaseFrom(uint64_t offset) {
  if (offset < window_.first || offset > alloc_front_) {
    return 0;
  }
  const uint64_t distance = std::exchange(alloc_front_, offset) - offset;
  returnGrant(distance);
  return distance;
}

void ResourceCache::MarkRequesting(CacheRange range) {
  if (window_.contains(range)) {
    blocks_.MarkRange(bitOf(range.first), bitOf(range.last) + 1);
  }
}

void ResourceCache::UnmarkRequesting(CacheRange range) {
  if (window_.contains(range)) {
    blocks_.UnmarkRange(bitOf(range.first), bitOf(range.last) + 1);
  }
}

void ResourceCache::DropBuffered(CacheRange range) {
  if (window_.contains(range)) {
    directory_.DropUnits(range);
  }
}

std::vector<CacheRange> ResourceCache::GetMissingRanges(CacheRange range) {
  std::vector<CacheRange> missing;
  const uint64_t firstBlock = blockOf(window_.first);
  for (const Bitmap::Run run : blocks_.GetMissingRuns(bitOf(range.first), bitOf(range.last))) {
    const CacheRange blocks{CacheRange::ofBlock(firstBlock + run.first).first,
                            CacheRange::ofBlock(firstBlock + run.last).last};
    missing.push_back(blocks.clippedTo(range));
    DropBuffered(missing.back());
  }
  return missing;
}

uint32_t ResourceCache::GetAvgSpeed(DataRecvType source) const {
  return bytesPerSecond(bytes_[source], nowMs() - created_at_);
}

uint32_t ResourceCache::GetRecentSpeed(DataRecvType source) {
  const SpeedSample current{bytes_[source], nowMs()};
  const SpeedSample previous = std::exchange(samples_[source], current);
  return bytesPerSecond(current.bytes - previous.bytes, current.stamp - previous.stamp);
}

void ResourceCache::countReceived(DataRecvType source, uint64_t length) {
  bytes_[DataRecvType::kAll] += length;
  if (source != DataRecvType::kAll) {
    bytes_[source] += length;
  }
}

// Never more than was granted: bytes can arrive that AllocRange did not hand out.
void ResourceCache::returnGrant(uint64_t bytes) { granted_kb_ -= std::min(granted_kb_, kibRoundedUp(bytes)); }

}  // namespace kelt_pcdn::main_access
