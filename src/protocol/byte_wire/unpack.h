#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelt_pcdn::byteWire {

/// Reads what a Pack wrote, from borrowed bytes. A failure sets a flag that stays set: read the
/// whole record, then ask hasError().
class Unpack {
 public:
  explicit Unpack(std::string_view bytes) : rest_(bytes) {}
  Unpack(const char* data, size_t size) : rest_(data, size) {}

  /// An integer that is not all there reads as 0 and consumes nothing.
  uint8_t pop_uint8();
  uint16_t pop_uint16();
  uint32_t pop_uint32();
  uint64_t pop_uint64();

  /// Bytes that are not all there yield, and consume, what remains.
  std::string_view pop_fetch(size_t count);
  std::string pop_varstr16() { return std::string(pop_fetch(pop_uint16())); }
  std::string pop_varstr32() { return std::string(pop_fetch(pop_uint32())); }

  Unpack& operator>>(uint8_t& value);
  Unpack& operator>>(uint16_t& value);
  Unpack& operator>>(uint32_t& value);
  Unpack& operator>>(uint64_t& value);
  Unpack& operator>>(std::string& text);  // a varstr16

  size_t remaining() const { return rest_.size(); }
  bool hasError() const { return error_; }

 private:
  template <class Uint>
  Uint popInteger();

  std::string_view rest_;
  bool error_ = false;
};

}  // namespace kelt_pcdn::byteWire
