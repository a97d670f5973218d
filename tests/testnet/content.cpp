/*
 * Derives a seed from the name and computes each 8-byte word of the content from that seed and the
 * word's index. fill writes any stretch, and bytes and matches build on it, so pieces produced
 * apart fit together.
 */
#include "testnet/content.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace testnet {
namespace {

constexpr uint64_t kOddMultiplier = 0x9E3779B97F4A7C15;

uint64_t wordAt(uint64_t seed, uint64_t index) {
  // The product wraps modulo 2^64, as unsigned arithmetic does; the next line folds its high half
  // into the low one.
  const uint64_t word = (seed + index) * kOddMultiplier;
  return word ^ word >> 32;
}

}  // namespace

Content::Content(std::string_view name) : seed_(name.size()) {
  for (const char c : name) seed_ = wordAt(seed_, static_cast<uint8_t>(c));
}

void Content::fill(uint64_t offset, std::span<char> out) const {
  const uint64_t seed = seed_;
  char* at = out.data();
  char* const end = at + out.size();
  // Offset 10 is byte 2 of word 1, hence a shift by 16. Copying whole words below gives the same
  // order on a little-endian machine.
  const auto byte = [&] { return static_cast<char>(wordAt(seed, offset / 8) >> (offset % 8 * 8)); };

  // For 20 bytes from offset 10 this writes 6, the word loop 8 and the last loop 6.
  for (; at != end && offset % 8 != 0; ++offset) *at++ = byte();
  // Every byte that the test network serves or checks comes from here: one product's step is an addition.
  uint64_t product = (seed + offset / 8) * kOddMultiplier;
  for (; end - at >= 8; at += 8, offset += 8, product += kOddMultiplier) {
    const uint64_t word = product ^ product >> 32;
    std::memcpy(at, &word, 8);
  }
  for (; at != end; ++offset) *at++ = byte();
}

std::string Content::bytes(uint64_t offset, size_t length) const {
  std::string out(length, '\0');
  fill(offset, out);
  return out;
}

bool Content::matches(uint64_t offset, std::string_view bytes) const {
  std::array<char, 4096> expected;
  for (size_t done = 0; done < bytes.size(); done += expected.size()) {
    const size_t length = std::min(expected.size(), bytes.size() - done);
    fill(offset + done, {expected.data(), length});
    if (std::memcmp(expected.data(), bytes.data() + done, length) != 0) return false;
  }
  return true;
}

}  // namespace testnet
