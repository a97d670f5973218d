#include "base/sha1.h"

#include <bit>
#include <cstdio>

#include "base/utils.h"

namespace kelt_pcdn {
namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kLengthFieldSize = 8;

void compress(std::array<uint32_t, 5>& state, const char* block) {
  std::array<uint32_t, 16> words{};  // The last sixteen of the schedule's eighty.
  for (size_t i = 0; i < kBlockSize; ++i) words[i / 4] = words[i / 4] << 8 | static_cast<uint8_t>(block[i]);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  const auto step = [&](size_t t, uint32_t mixed, uint32_t constant) {
    uint32_t& word = words[t % 16];
    if (t >= 16) word = std::rotl(words[(t - 3) % 16] ^ words[(t - 8) % 16] ^ words[(t - 14) % 16] ^ word, 1);
    const uint32_t next = std::rotl(a, 5) + mixed + e + word + constant;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  };
  for (size_t t = 0; t < 20; ++t) step(t, (b & c) | (~b & d), 0x5A827999);
  for (size_t t = 20; t < 40; ++t) step(t, b ^ c ^ d, 0x6ED9EBA1);
  for (size_t t = 40; t < 60; ++t) step(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
  for (size_t t = 60; t < 80; ++t) step(t, b ^ c ^ d, 0xCA62C1D6);
  state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d, state[4] + e};
}

std::string toHex(const Sha1Digest& digest) {
  return Utils::hexEncode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

}  // namespace

void sha1Update(Sha1Context& context, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t buffered = context.byteCount % kBlockSize;
    const size_t taken = bytes.copy(&context.block[buffered], kBlockSize - buffered);
    bytes.remove_prefix(taken);
    context.byteCount += taken;
    if (buffered + taken == kBlockSize) compress(context.state, context.block.data());
  }
}

Sha1Digest sha1Final(Sha1Context& context) {
  const uint64_t bitCount = context.byteCount * 8;
  std::string padding = "\x80";
  padding.append(kBlockSize - 1 - (context.byteCount + kLengthFieldSize) % kBlockSize, '\0');
  for (int shift = 56; shift >= 0; shift -= 8) padding += static_cast<char>(bitCount >> shift);
  sha1Update(context, padding);

  Sha1Digest digest;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(context.state[i / 4] >> (24 - i % 4 * 8));
  return digest;
}

Sha1Digest sha1Buffer(std::string_view bytes) {
  Sha1Context context;
  sha1Update(context, bytes);
  return sha1Final(context);
}

Sha1Digest sha1File(const platform::File& file) {
  Sha1Context context;
  std::array<char, 8192> piece;
  while (const size_t count = file.readAt(context.byteCount, piece).count) sha1Update(context, {piece.data(), count});
  return sha1Final(context);
}

void sha1Step(Sha1Digest& digest, Sha1Context& context, std::string_view bytes, Sha1StepMode mode) {
  if (mode < Sha1StepMode::kFirst || mode > Sha1StepMode::kOnly) return;
  if (mode == Sha1StepMode::kFirst || mode == Sha1StepMode::kOnly) sha1Init(context);
  sha1Update(context, bytes);
  if (mode == Sha1StepMode::kLast || mode == Sha1StepMode::kOnly) digest = sha1Final(context);
}

void sha1Print(const Sha1Digest& digest) {
  const std::string hex = toHex(digest);
  std::printf("%.8s %.8s %.8s %.8s %.8s\n", &hex[0], &hex[8], &hex[16], &hex[24], &hex[32]);
}

std::string ShaHelper::sha1(std::string_view bytes) { return toHex(sha1Buffer(bytes)); }

std::string ShaHelper::shaStrToHex(std::string_view bytes) { return Utils::hexEncode(bytes); }

}  // namespace kelt_pcdn
