#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "task/cache/cache_types.h"
#include "testnet/content.h"

namespace kelt_pcdn::main_access {

inline void PrintTo(const CacheRange& range, std::ostream* out) { *out << range.first << '-' << range.last; }

using Ranges = std::vector<CacheRange>;

// Stands where a task stands: takes the cache's blocks and checks each of their bytes.
struct BlockSink {
  BlockFunction function() {
    return [this](uint32_t, uint64_t offset, std::string&& bytes, DataRecvType) {
      EXPECT_TRUE(content.matches(offset, bytes)) << "block at " << offset;
      blocks.push_back({offset, offset + bytes.size() - 1});
    };
  }

  std::string bytesOf(CacheRange range) const { return content.bytes(range.first, range.length()); }

  // Every byte of the window came exactly once, and no block crossed a block boundary.
  bool covers(CacheRange window) const {
    Ranges sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    uint64_t next = window.first;
    for (const CacheRange block : sorted) {
      if (block.first != next || blockOf(block.first) != blockOf(block.last)) return false;
      next = block.last + 1;
    }
    return next == window.last + 1;
  }

  testnet::Content content{"movie.mp4"};
  Ranges blocks;
};

}  // namespace kelt_pcdn::main_access
