#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kelt_pcdn {
namespace {

struct Conversion {
  char letter = 0;
  bool zeroPad = false;
  bool leftAlign = false;
  size_t width = 0;
  std::optional<int> precision;
};

// Room for any double in fixed notation.
using Scratch = std::array<char, 400>;

/// From what follows the "%", up to and including the letter.
Conversion parseConversion(std::string_view text) {
  Conversion conversion{.letter = text.back()};
  const char* at = text.data();
  const char* const end = &text.back();
  for (; *at == '0' || *at == '-'; ++at) (*at == '0' ? conversion.zeroPad : conversion.leftAlign) = true;
  at = std::from_chars(at, end, conversion.width).ptr;
  if (*at == '.') std::from_chars(at + 1, end, conversion.precision.emplace());
  return conversion;
}

char* renderInteger(char* begin, char* end, char letter, const FormatArg& arg) {
  const uint64_t asUnsigned = arg.wide ? arg.bits : static_cast<uint32_t>(arg.bits);
  const int64_t asSigned = arg.wide ? static_cast<int64_t>(arg.bits) : static_cast<int32_t>(arg.bits);
  switch (letter) {
    case 'd': return std::to_chars(begin, end, asSigned).ptr;
    case 'u': return std::to_chars(begin, end, asUnsigned).ptr;
    case 'c': return std::fill_n(begin, 1, static_cast<char>(arg.bits));
    case 'p': return std::to_chars(std::copy_n("0x", 2, begin), end, asUnsigned, 16).ptr;
    case 'x': return std::to_chars(begin, end, asUnsigned, 16).ptr;
    default:
      end = std::to_chars(begin, end, asUnsigned, 16).ptr;
      return std::transform(begin, end, begin, [](char digit) { return digit >= 'a' ? digit - 'a' + 'A' : digit; });
  }
}

std::string_view render(Scratch& scratch, const Conversion& conversion, const FormatArg& arg) {
  if (arg.kind == FormatArg::Kind::kText) {
    return conversion.precision ? arg.text.substr(0, *conversion.precision) : arg.text;
  }
  char* const begin = scratch.data();
  char* const end = begin + scratch.size();
  if (arg.kind == FormatArg::Kind::kFloat) {
    return {begin, std::to_chars(begin, end, arg.real, std::chars_format::fixed, conversion.precision.value_or(6)).ptr};
  }
  return {begin, renderInteger(begin, end, conversion.letter, arg)};
}

void appendPadded(std::string& out, std::string_view text, const Conversion& conversion) {
  const size_t padding = conversion.width - std::min(conversion.width, text.size());
  if (padding == 0 || conversion.leftAlign) {
    out.append(text).append(padding, ' ');
    return;
  }
  const size_t sign = conversion.zeroPad && text.starts_with('-') ? 1 : 0;
  out.append(text.substr(0, sign)).append(padding, conversion.zeroPad ? '0' : ' ').append(text.substr(sign));
}

}  // namespace

void appendFormatted(std::string& out, std::string_view format, std::span<const FormatArg> args) {
  Scratch scratch;
  auto arg = args.begin();
  for (size_t percent = format.find('%'); percent != std::string_view::npos; percent = format.find('%')) {
    const size_t letter = format_detail::conversionEnd(format, percent);
    const Conversion conversion = parseConversion(format.substr(percent + 1, letter - percent));
    out.append(format.substr(0, percent));
    appendPadded(out, conversion.letter == '%' ? "%" : render(scratch, conversion, *arg++), conversion);
    format.remove_prefix(letter + 1);
  }
  out.append(format);
}

}  // namespace kelt_pcdn
