#include "protocol/byte_wire/pack.h"

#include <array>

namespace kelt_pcdn::byteWire {

Pack::Pack(BlockBuffer& buffer, size_t reserve)
    : buffer_(buffer), error_(!buffer.appendZeros(reserve)), start_(buffer.size()) {}

Pack& Pack::append(std::string_view bytes) {
  if (!buffer_.append(bytes)) {
    error_ = true;
  }
  return *this;
}

Pack& Pack::pushInteger(uint64_t value, size_t width) {
  std::array<char, sizeof value> bytes{};
  for (char& byte : bytes) {
    byte = static_cast<char>(value);
    value >>= 8U;
  }
  return append({bytes.data(), width});
}

Pack& Pack::push_uint8(uint8_t value) { return pushInteger(value, sizeof value); }
Pack& Pack::push_uint16(uint16_t value) { return pushInteger(value, sizeof value); }
Pack& Pack::push_uint32(uint32_t value) { return pushInteger(value, sizeof value); }
Pack& Pack::push_uint64(uint64_t value) { return pushInteger(value, sizeof value); }

Pack& Pack::push_varstr16(std::string_view text) {
  if (text.size() > UINT16_MAX) {
    error_ = true;
    text = {};
  }
  return push_uint16(static_cast<uint16_t>(text.size())).append(text);
}

Pack& Pack::push_varstr32(std::string_view text) {
  // A text too long for a u32 is far too long for the buffer, so append() reports it.
  return push_uint32(static_cast<uint32_t>(text.size())).append(text);
}

}  // namespace kelt_pcdn::byteWire
