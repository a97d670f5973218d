#include "resbuffer/res_bitmap.h"

#include <algorithm>

#include "base/log.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kNumbersPerLine = 31;

void setBitIn(std::string& bytes, uint32_t n) { bytes[n / 8] = static_cast<char>(bytes[n / 8] | 1 << n % 8); }

}  // namespace

bool ResBitmap::testBitBounded(std::string_view bytes, uint32_t n) {
  return n / 8 < bytes.size() && (static_cast<uint8_t>(bytes[n / 8]) >> n % 8 & 1) != 0;
}

uint32_t ResBitmap::countSetBounded(std::string_view bytes, uint32_t bitCount) {
  uint32_t count = 0;
  for (uint32_t n = 0; n < bitCount && n / 8 < bytes.size(); ++n) count += testBitBounded(bytes, n) ? 1 : 0;
  return count;
}

bool ResBitmap::isCompleteBytes(std::string_view bytes, uint32_t bitCount) {
  if (countSetBounded(bytes, bitCount) != bitCount) return false;
  return bitCount % 8 == 0 || static_cast<uint8_t>(bytes[bitCount / 8]) >> bitCount % 8 == 0;
}

void ResBitmap::printBytes(std::string_view bytes, std::string_view label, std::string_view opening) {
  if (!isLogOn(LogLevel::kDebug)) return;
  std::string line;
  uint32_t inLine = 0;
  uint32_t total = 0;
  for (uint32_t byte = 0; byte < bytes.size(); ++byte) {
    for (uint32_t n = byte * 8; n < byte * 8 + 8; ++n) {
      if (testBitBounded(bytes, n)) line.append(inLine++ == 0 ? opening : ",").append(std::to_string(n));
    }
    if (inLine >= kNumbersPerLine || (inLine > 0 && byte + 1 == bytes.size())) {
      total += inLine;
      LOG_DEBUG("%s cnt %u %u %s)", label, inLine, total, line);
      line.clear();
      inLine = 0;
    }
  }
}

ResBitmap::ResBitmap(const char* tag, uint32_t bitCount)
    : tag_(tag), bytes_(bytesFor(bitCount), '\0'), bit_count_(bitCount), missing_end_(bitCount) {}

void ResBitmap::setBit(uint32_t n) {
  if (n >= bit_count_ || testBit(n)) return;
  setBitIn(bytes_, n);
  ++set_count_;
  while (missing_end_ > 0 && testBit(missing_end_ - 1)) --missing_end_;
}

void ResBitmap::copyBits(std::string_view bytes) {
  for (uint32_t n = 0; n < bit_count_ && n / 8 < bytes.size(); ++n) {
    if (testBitBounded(bytes, n)) setBit(n);
  }
}

std::string ResBitmap::bytesWithout(std::span<const uint32_t> pieces) const {
  std::string bytes = bytes_;
  for (const uint32_t n : pieces) {
    if (n < bit_count_) bytes[n / 8] = static_cast<char>(bytes[n / 8] & ~(1 << n % 8));
  }
  return bytes;
}

std::optional<uint32_t> ResBitmap::findFirstMissingIn(uint32_t from, uint32_t to) const {
  for (uint32_t n = from; n < std::min(to, missing_end_); ++n) {
    if (!testBit(n)) return n;
  }
  return std::nullopt;
}

uint32_t ResBitmap::findFront(uint32_t initOffset, uint32_t frontOffset) const {
  for (const Span& span : orderFrom(initOffset, frontOffset)) {
    if (const auto missing = findFirstMissingIn(span.from, span.to)) return *missing;
  }
  return initOffset;
}

ResBitmap::Order ResBitmap::orderFrom(uint32_t initOffset, uint32_t frontOffset) const {
  const uint32_t end = std::min(initOffset, bit_count_);
  if (frontOffset < initOffset) return {Span{frontOffset, end}, Span{}};
  return {Span{frontOffset, bit_count_}, Span{0, end}};
}

std::optional<ResBitmap::Run> ResBitmap::findRun(const Order& order, uint32_t max,
                                                 const std::function<bool(uint32_t)>& isBusy) const {
  const auto isWanted = [&](uint32_t n) { return !testBit(n) && !(isBusy && isBusy(n)); };
  for (const Span& span : order) {
    uint32_t start = span.from;
    while (start < span.to && !isWanted(start)) ++start;
    if (start >= span.to) continue;

    uint32_t end = start + 1;
    while (end < span.to && end - start < max && isWanted(end)) ++end;
    return Run{start, end - start};
  }
  return std::nullopt;
}

ResBitmap::Window ResBitmap::copyWindow(Order order, uint32_t maxBits) const {
  ++order.front().from;
  Window window;
  for (const Span& span : order) {
    for (uint32_t n = span.from; n < span.to && window.bitCnt < maxBits; ++n, ++window.bitCnt) {
      if (window.bitCnt % 8 == 0) window.bits.push_back('\0');
      if (!testBit(n)) continue;
      setBitIn(window.bits, window.bitCnt);
      ++window.haveCnt;
    }
  }
  return window;
}

}  // namespace kelt_pcdn::main_access
