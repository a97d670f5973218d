#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

// SHA-1 (FIPS 180-1): it names resources and checks pieces.
namespace kelt_pcdn {

using Sha1Digest = std::array<uint8_t, 20>;

struct Sha1Context {
  std::array<uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t byteCount = 0;
  std::array<char, 64> block{};  ///< Holds byteCount % 64 bytes.
};

inline void sha1Init(Sha1Context& context) { context = {}; }
void sha1Update(Sha1Context& context, std::string_view bytes);
Sha1Digest sha1Final(Sha1Context& context);

Sha1Digest sha1Buffer(std::string_view bytes);
Sha1Digest sha1File(const platform::File& file);

enum class Sha1StepMode { kFirst = 1, kMiddle = 2, kLast = 3, kOnly = 4 };
/// Feeds one part of a message; the digest is written with the last.
void sha1Step(Sha1Digest& digest, Sha1Context& context, std::string_view bytes, Sha1StepMode mode);

/// Five groups of eight digits, on standard output.
void sha1Print(const Sha1Digest& digest);
constexpr const char* sha1Name() { return "SHA-1"; }

namespace ShaHelper {

/// 40 lower-case hexadecimal digits.
std::string sha1(std::string_view bytes);
inline std::string sha1Hex(std::string_view text) { return sha1(text); }
std::string shaStrToHex(std::string_view bytes);

}  // namespace ShaHelper
}  // namespace kelt_pcdn
