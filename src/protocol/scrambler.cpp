#include "protocol/scrambler.h"

#include <bit>
#include <cstring>

#include "platform/random.h"

namespace vex_vp2p {
namespace {

constexpr uint32_t kLowestKey = 4;
constexpr uint32_t kKeyCount = 124;

uint8_t drawKey() { return static_cast<uint8_t>(kLowestKey + platform::randomBelow(kKeyCount)); }

std::array<char, 2> maskOf(ScrambleKeys keys) {
  const auto first = static_cast<char>(keys.first);
  const auto second = static_cast<char>(keys.second);
  const auto both = static_cast<char>(first ^ second);
  switch ((keys.first ^ keys.second) % 3) {
    case 0: return {first, second};
    case 1: return {second, first};
    default: return {both, both};
  }
}

}  // namespace

ScrambleKeys ScrambleKeys::draw() { return {drawKey(), drawKey()}; }

ScrambleKeys ScrambleKeys::of(std::string_view packet) {
  return {static_cast<uint8_t>(packet[0]), static_cast<uint8_t>(packet[1])};
}

Scrambler::Scrambler(ScrambleKeys keys) : mask_(maskOf(keys)) {}

void Scrambler::apply(std::string_view in, char* out) const {
  // Every downloaded byte passes here. The mask repeats every two bytes, so it tiles a word
  // in either byte order, and two words at a time become one vector operation.
  const uint64_t wordMask = std::bit_cast<uint16_t>(mask_) * uint64_t{0x0001000100010001};
  std::array<uint64_t, 2> words{};
  size_t done = 0;
  for (; in.size() - done >= sizeof words; done += sizeof words) {
    std::memcpy(words.data(), in.data() + done, sizeof words);
    words[0] ^= wordMask;
    words[1] ^= wordMask;
    std::memcpy(out + done, words.data(), sizeof words);
  }
  for (; done < in.size(); ++done) {
    out[done] = apply(in[done], done);
  }
}

}  // namespace vex_vp2p
