#pragma once

#include <cstdint>
#include <string_view>

#include "task/cache/cache_types.h"

namespace kelt_pcdn::main_access {

// Borrowed bytes and their place in the resource.
struct CacheSlice {
  uint64_t first = 0;
  std::string_view bytes;

  bool empty() const { return bytes.empty(); }

  // Of a slice that is not empty.
  CacheRange range() const { return {first, first + bytes.size() - 1}; }

  // The bytes that lie within `bounds`; empty when there are none.
  CacheSlice clippedTo(CacheRange bounds) const {
    const CacheRange shared = empty() ? CacheRange{} : range().clippedTo(bounds);
    if (!shared.isSet()) {
      return {};
    }
    return {shared.first,
            bytes.substr(static_cast<size_t>(shared.first - first), static_cast<size_t>(shared.length()))};
  }
};

}  // namespace kelt_pcdn::main_access
