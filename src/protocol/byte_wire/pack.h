#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/byte_wire/block_buffer.h"

namespace kelt_pcdn::byteWire {

/// Writes a local record, little-endian, behind what its buffer already holds. This is the format
/// of files and events; it has nothing to do with the network frame. A failure sets a flag that
/// stays set: write the whole record, then ask hasError().
class Pack {
 public:
  /// Leaves `reserve` zero bytes in front of the record, for a header. They are not in bytes().
  explicit Pack(BlockBuffer& buffer, size_t reserve = 0);

  Pack& append(std::string_view bytes);
  Pack& push_uint8(uint8_t value);
  Pack& push_uint16(uint16_t value);
  Pack& push_uint32(uint32_t value);
  Pack& push_uint64(uint64_t value);

  /// A length, then the bytes. A text too long for a u16 is an error, and is written as empty.
  Pack& push_varstr16(std::string_view text);
  Pack& push_varstr32(std::string_view text);

  Pack& operator<<(uint8_t value) { return push_uint8(value); }
  Pack& operator<<(uint16_t value) { return push_uint16(value); }
  Pack& operator<<(uint32_t value) { return push_uint32(value); }
  Pack& operator<<(uint64_t value) { return push_uint64(value); }
  Pack& operator<<(std::string_view text) { return push_varstr16(text); }

  const char* data() const { return buffer_.data() + start_; }
  size_t size() const { return buffer_.size() - start_; }
  std::string_view bytes() const { return {data(), size()}; }
  bool hasError() const { return error_; }

 private:
  Pack& pushInteger(uint64_t value, size_t width);

  BlockBuffer& buffer_;
  bool error_;
  size_t start_;
};

}  // namespace kelt_pcdn::byteWire
