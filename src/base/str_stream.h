#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/mem_buffer.h"

namespace kelt_pcdn {

/// Builds a line for a log or a report in pooled storage, and cuts it at one character less than the capacity.
class StrStream {
 public:
  explicit StrStream(uint32_t capacity = 2048);

  StrStream& operator<<(std::string_view text);
  StrStream& operator<<(char character) { return *this << std::string_view(&character, 1); }
  /// Two decimals.
  StrStream& operator<<(double value);
  template <typename Integer>
  requires std::is_integral_v<Integer> StrStream& operator<<(Integer value) { return *this << std::to_string(value); }

  void clear();
  std::string_view view() const { return storage_.view(); }
  std::string str() const { return std::string(view()); }
  const char* c_str() const { return capacity_ != 0 ? storage_.readPtr() : ""; }
  uint32_t length() const { return storage_.length(); }
  bool empty() const { return storage_.empty(); }

 private:
  void setLength(uint32_t length);

  const uint32_t capacity_;
  common::MemBuffer storage_;
};

}  // namespace kelt_pcdn
