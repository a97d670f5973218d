#include "protocol/byte_wire/unpack.h"

namespace kelt_pcdn::byteWire {

std::string_view Unpack::pop_fetch(size_t count) {
  if (count > rest_.size()) {
    error_ = true;
  }
  const std::string_view bytes = rest_.substr(0, count);
  rest_.remove_prefix(bytes.size());
  return bytes;
}

template <class Uint>
Uint Unpack::popInteger() {
  if (sizeof(Uint) > rest_.size()) {
    error_ = true;
    return 0;
  }
  uint64_t value = 0;
  unsigned shift = 0;
  for (const char byte : pop_fetch(sizeof(Uint))) {
    value |= uint64_t{static_cast<uint8_t>(byte)} << shift;
    shift += 8;
  }
  return static_cast<Uint>(value);
}

uint8_t Unpack::pop_uint8() { return popInteger<uint8_t>(); }
uint16_t Unpack::pop_uint16() { return popInteger<uint16_t>(); }
uint32_t Unpack::pop_uint32() { return popInteger<uint32_t>(); }
uint64_t Unpack::pop_uint64() { return popInteger<uint64_t>(); }

Unpack& Unpack::operator>>(uint8_t& value) {
  value = pop_uint8();
  return *this;
}

Unpack& Unpack::operator>>(uint16_t& value) {
  value = pop_uint16();
  return *this;
}

Unpack& Unpack::operator>>(uint32_t& value) {
  value = pop_uint32();
  return *this;
}

Unpack& Unpack::operator>>(uint64_t& value) {
  value = pop_uint64();
  return *this;
}

Unpack& Unpack::operator>>(std::string& text) {
  text = pop_varstr16();
  return *this;
}

}  // namespace kelt_pcdn::byteWire
