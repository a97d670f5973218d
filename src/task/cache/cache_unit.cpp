#include "task/cache/cache_unit.h"

#include <utility>

namespace kelt_pcdn::main_access {

CacheUnit::CacheUnit(CacheRange range)
    : range_(range), buffer_(static_cast<size_t>(range.length()), '\0'), open_packets_(packetOf(range.last) + 1) {
  for (size_t i = 0; i < open_packets_; ++i) {
    const CacheRange packet = rangeOfPacket(i);
    packets_[i] =
        CachePkt(packet.first, std::span(buffer_).subspan(i * kPacketSize, static_cast<size_t>(packet.length())));
  }
}

CacheResult CacheUnit::Add(CacheSlice slice) {
  if (IsComplete()) {
    return CacheResult::kCompleted;
  }
  if (slice.empty() || !range_.contains(slice.range())) {
    return CacheResult::kSliceOutsideBlock;
  }
  for (size_t i = packetOf(slice.first); i <= packetOf(slice.range().last); ++i) {
    if (packets_[i].IsComplete()) {
      return CacheResult::kPacketAlreadyComplete;
    }
    const CacheResult result = packets_[i].Write(slice.clippedTo(rangeOfPacket(i)));
    if (isFailure(result)) {
      return result;
    }
    if (result == CacheResult::kCompleted) {
      --open_packets_;
    }
  }
  return IsComplete() ? CacheResult::kCompleted : CacheResult::kStored;
}

std::string CacheUnit::GetData() && { return IsComplete() ? std::move(buffer_) : std::string(); }

size_t CacheUnit::packetOf(uint64_t offset) const { return static_cast<size_t>((offset - range_.first) / kPacketSize); }

CacheRange CacheUnit::rangeOfPacket(size_t index) const {
  const uint64_t first = range_.first + index * kPacketSize;
  return {first, first + std::min<uint64_t>(kPacketSize - 1, range_.last - first)};
}

}  // namespace kelt_pcdn::main_access
