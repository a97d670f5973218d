#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// printf-style formatting that is checked at compile time and blind to the host's locale.
//
// A conversion names only a kind; the width comes from the argument, so length modifiers are accepted and ignored.
//   %s              const char* (null prints "(null)"), std::string, std::string_view
//   %d %u %x %X %c  any integer, bool or enumeration
//   %f              float, double
//   %p              any other pointer
// The flags "0" and "-", a width and a precision work as in printf.
namespace kelt_pcdn {

/// One argument, with its type reduced to a kind. Borrows texts.
struct FormatArg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kFloat, kText, kPointer };

  template <typename T>
  static constexpr Kind kindOf() {
    if constexpr (std::is_enum_v<T>) {
      return kindOf<std::underlying_type_t<T>>();
    } else if constexpr (std::is_integral_v<T>) {
      return std::is_signed_v<T> ? Kind::kSigned : Kind::kUnsigned;
    } else if constexpr (std::is_floating_point_v<T>) {
      return Kind::kFloat;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return Kind::kText;
    } else {
      static_assert(std::is_pointer_v<T>, "only numbers, texts and pointers can be formatted");
      return Kind::kPointer;
    }
  }

  template <typename T>
  explicit FormatArg(const T& value) : kind(kindOf<T>()), wide(sizeof(value) > 4) {  // NOLINT(bugprone-sizeof-*)
    if constexpr (kindOf<T>() == Kind::kText && std::is_pointer_v<T>) {
      text = value != nullptr ? value : "(null)";
    } else if constexpr (kindOf<T>() == Kind::kText) {
      text = value;
    } else if constexpr (kindOf<T>() == Kind::kFloat) {
      real = static_cast<double>(value);
    } else if constexpr (kindOf<T>() == Kind::kPointer) {
      bits = reinterpret_cast<uintptr_t>(value);
    } else {
      bits = static_cast<uint64_t>(value);  // NOLINT(bugprone-signed-char-misuse)
    }
  }

  Kind kind;
  bool wide;  ///< 64 bits rather than 32: decides what a sign that is read the other way prints.
  uint64_t bits = 0;
  double real = 0;
  std::string_view text;
};

namespace format_detail {

/// The position of the letter that ends the conversion whose "%" is at `percent`.
constexpr size_t conversionEnd(std::string_view format, size_t percent) {
  return format.find_first_not_of("-0123456789.hlz", percent + 1);
}

constexpr bool accepts(char conversion, FormatArg::Kind kind) {
  switch (kind) {
    case FormatArg::Kind::kText: return conversion == 's';
    case FormatArg::Kind::kFloat: return conversion == 'f';
    case FormatArg::Kind::kPointer: return conversion == 'p' || conversion == 'x';
    default: return std::string_view("duxXc").find(conversion) != std::string_view::npos;
  }
}

constexpr bool matches(std::string_view format, std::span<const FormatArg::Kind> kinds) {
  size_t used = 0;
  for (size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at + 1)) {
    at = conversionEnd(format, at);
    if (at == std::string_view::npos) return false;
    if (format[at] == '%') continue;
    if (used == kinds.size() || !accepts(format[at], kinds[used++])) return false;
  }
  return used == kinds.size();
}

void formatDoesNotMatchItsArguments();  // Not constexpr: naming it is the compile error.

template <typename... Args>
struct CheckedFormat {
  consteval CheckedFormat(const char* format) : text(format) {
    constexpr std::array<FormatArg::Kind, sizeof...(Args)> kKinds{FormatArg::kindOf<Args>()...};
    if (!matches(text, kKinds)) formatDoesNotMatchItsArguments();
  }
  std::string_view text;
};

}  // namespace format_detail

/// A literal format that fits these argument types.
template <typename... Args>
using Format = format_detail::CheckedFormat<std::type_identity_t<Args>...>;

/// The unchecked core: `args` must match the format.
void appendFormatted(std::string& out, std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string formatText(Format<Args...> format, const Args&... args) {
  std::string text;
  appendFormatted(text, format.text, std::array<FormatArg, sizeof...(Args)>{FormatArg(args)...});
  return text;
}

}  // namespace kelt_pcdn
