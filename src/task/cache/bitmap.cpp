/*
 * Tracks two facts per block: presence as packed bits, and a request flag. Set keeps a running
 * count, so IsFull needs no scan. GetMissingRuns reads both facts and reports blocks that have
 * neither.
 */
#include "task/cache/bitmap.h"

#include <algorithm>
#include <cstdio>

namespace kelt_pcdn {
namespace {

constexpr uint8_t maskOf(uint64_t i) { return static_cast<uint8_t>(0x80U >> (i % 8)); }

}  // namespace

// Ten blocks take (10 + 7) / 8 = 2 bytes. The sum is done in 64 bits so that it cannot wrap.
Bitmap::Bitmap(uint64_t count)
    : count_(static_cast<uint32_t>(count)), bits_((uint64_t{count_} + 7) / 8), requested_(count_) {}

bool Bitmap::Test(uint64_t i) const { return i < count_ && (bits_[i / 8] & maskOf(i)) != 0; }

void Bitmap::Set(uint64_t i) {
  // A repeated Set must not raise the count again, or IsFull would go wrong.
  if (i >= count_ || Test(i)) {
    return;
  }
  bits_[i / 8] |= maskOf(i);
  ++set_count_;
}

void Bitmap::Mark(uint64_t i) {
  if (i < count_) {
    requested_[i] = true;
  }
}

void Bitmap::Unmark(uint64_t i) {
  if (i < count_ && !Test(i)) {
    requested_[i] = false;
  }
}

// Looks at the request flag alone, so a present block that was never marked is free too.
bool Bitmap::IsFree(uint64_t i) const { return i >= count_ || !requested_[i]; }

void Bitmap::MarkRange(uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to && i < count_; ++i) {
    if (!Test(i)) {
      Mark(i);
    }
  }
}

void Bitmap::UnmarkRange(uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to && i < count_; ++i) {
    Unmark(i);
  }
}

std::vector<Bitmap::Run> Bitmap::GetMissingRuns(uint64_t from, uint64_t to) const {
  std::vector<Run> runs;
  if (from >= count_ || to >= count_) {
    return runs;
  }
  for (auto i = static_cast<uint32_t>(from); i <= to; ++i) {
    if (Test(i) || !IsFree(i)) {
      continue;
    }
    // With only block 2 present, 0 to 4 gives {0,1} and {3,4}.
    if (!runs.empty() && runs.back().last + 1 == i) {
      runs.back().last = i;
    } else {
      runs.push_back({i, i});
    }
  }
  return runs;
}

void Bitmap::Dump(uint32_t maxBytes) const {
  for (size_t i = 0; i < std::min<size_t>(maxBytes, bits_.size()); ++i) {
    std::printf("%02X", bits_[i]);
  }
  std::printf("\n");
}

}  // namespace kelt_pcdn
