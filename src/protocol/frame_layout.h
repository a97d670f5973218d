#pragma once

#include <cstddef>
#include <cstdint>

// Where things lie in a frame. docs/protocol.md has the picture.
namespace vex_vp2p::frame {

inline constexpr char kStartByte = 0x02;
inline constexpr char kEndByte = 0x03;

inline constexpr size_t kLengthOffset = 1;
inline constexpr size_t kHeadFlagsOffset = 5;
inline constexpr size_t kCommandOffset = 7;
inline constexpr size_t kHeaderWordOffset = 9;
inline constexpr size_t kHeadSize = 15;

inline constexpr size_t kMinLength = kHeadSize + 1;
inline constexpr size_t kMaxLength = 0x8000000;

/// A scrambled frame has its two keys in front.
inline constexpr size_t kKeySize = 2;

template <class Uint>
Uint loadBigEndian(const char* from) {
  Uint value = 0;
  for (size_t i = 0; i < sizeof(Uint); ++i) {
    value = static_cast<Uint>(value << 8U | static_cast<uint8_t>(from[i]));
  }
  return value;
}

template <class Uint>
void storeBigEndian(char* to, Uint value) {
  for (size_t i = 0; i < sizeof(Uint); ++i) {
    to[i] = static_cast<char>(value >> (8 * (sizeof(Uint) - 1 - i)));
  }
}

/// A u64 travels as two big-endian u32, the low half first.
constexpr uint64_t swapHalves(uint64_t value) { return value << 32U | value >> 32U; }

}  // namespace vex_vp2p::frame
