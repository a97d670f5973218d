#include "base/utils.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/log.h"
#include "platform/file.h"

namespace kelt_pcdn::Utils {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr size_t kNotFound = std::string_view::npos;

/// What from_chars takes of a number as people write it.
std::string_view bareNumber(std::string_view text, int base = 10) {
  text = trim(text);
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  return text;
}

template <typename Integer>
Integer leadingNumber(std::string_view text) {
  text = bareNumber(text);
  Integer value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc::result_out_of_range) return value;
  return text.starts_with('-') ? std::numeric_limits<Integer>::min() : std::numeric_limits<Integer>::max();
}

template <typename Number, typename... Base>
bool strictNumber(Number& out, std::string_view text, Base... base) {
  text = bareNumber(text, base...);
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base...);
  const bool valid = error == std::errc() && (stop == end || kWhiteSpace.find(*stop) != kNotFound);
  if (!valid) out = 0;
  return valid;
}

template <typename Container, typename Convert>
bool splitInto(Container& out, std::string_view text, std::string_view separator, Convert convert) {
  if (text.empty() || separator.empty()) return false;
  std::vector<std::string> pieces;
  split(pieces, text, separator);
  out.clear();
  for (const std::string& piece : pieces) {
    if (!piece.empty()) out.insert(out.end(), convert(piece));
  }
  return true;
}

/// Drops the text up to and including the mark, and reads the number that follows.
bool numberAfter(std::string_view& text, std::string_view mark, uint64_t& number) {
  const size_t at = text.find(mark);
  if (at == kNotFound) return false;
  text.remove_prefix(at + mark.size());
  number = strToUint64(text);
  return true;
}

bool decodeHexByte(std::string_view digits, std::string& out) {
  uint8_t byte = 0;
  if (digits.size() < 2 || std::from_chars(digits.data(), digits.data() + 2, byte, 16).ptr != digits.data() + 2) {
    return false;
  }
  out += static_cast<char>(byte);
  return true;
}

}  // namespace

uint32_t strToUint32(std::string_view text) { return leadingNumber<uint32_t>(text); }
uint64_t strToUint64(std::string_view text) { return leadingNumber<uint64_t>(text); }
int32_t strToInt(std::string_view text) { return leadingNumber<int32_t>(text); }
int64_t strToInt64(std::string_view text) { return leadingNumber<int64_t>(text); }

bool strToU32Strict(uint32_t& out, std::string_view text, int base) { return strictNumber(out, text, base); }
bool strToI32Strict(int32_t& out, std::string_view text, int base) { return strictNumber(out, text, base); }
bool strToU64Strict(uint64_t& out, std::string_view text, int base) { return strictNumber(out, text, base); }
bool strToI64Strict(int64_t& out, std::string_view text, int base) { return strictNumber(out, text, base); }
bool strToDoubleStrict(double& out, std::string_view text) { return strictNumber(out, text); }

std::string ipToString(uint32_t ipv4) {
  return formatText("%u.%u.%u.%u", ipv4 & 0xFF, ipv4 >> 8 & 0xFF, ipv4 >> 16 & 0xFF, ipv4 >> 24);
}

std::string getMacAddrString(uint64_t mac) {
  const auto byte = [mac](int index) { return static_cast<uint8_t>(mac >> (8 * index)); };
  return formatText("%02x:%02x:%02x:%02x:%02x:%02x", byte(0), byte(1), byte(2), byte(3), byte(4), byte(5));
}

void split(std::vector<std::string>& out, std::string_view text, std::string_view separator) {
  out.clear();
  for (size_t at = text.find(separator); at != kNotFound && !separator.empty(); at = text.find(separator)) {
    out.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  out.emplace_back(text);
}

bool splitString(std::string_view text, std::string_view separator, std::set<std::string>& out) {
  return splitInto(out, text, separator, [](const std::string& piece) { return piece; });
}

bool splitToUint32(std::string_view text, std::string_view separator, std::vector<uint32_t>& out) {
  return splitInto(out, text, separator, strToUint32);
}

bool splitToUint64(std::string_view text, std::string_view separator, std::vector<uint64_t>& out) {
  return splitInto(out, text, separator, strToUint64);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return toLower(x) == toLower(y); });
}

std::string_view trim(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
  return text.substr(0, text.find_last_not_of(kWhiteSpace) + 1);
}

bool parseRange(std::string_view text, uint64_t& start, uint64_t& end) {
  return numberAfter(text, "bytes=", start) && numberAfter(text, "-", end);
}

bool parseContentRange(std::string_view text, uint64_t& start, uint64_t& end, uint64_t& total) {
  return numberAfter(text, "bytes ", start) && numberAfter(text, "-", end) && numberAfter(text, "/", total);
}

std::string hexEncode(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) text.append({kDigits[byte >> 4 & 0xF], kDigits[byte & 0xF]});
  return text;
}

bool hexDecode(std::string_view text, std::string& out) {
  out.clear();
  while (decodeHexByte(text, out)) text.remove_prefix(2);
  return text.empty();
}

std::string urlEncode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const bool isAlphanumeric = (c >= '0' && c <= '9') || (toLower(c) >= 'a' && toLower(c) <= 'z');
    if (isAlphanumeric || std::string_view("-_.~").find(c) != kNotFound) {
      encoded += c;
    } else {
      encoded += c == ' ' ? "+" : formatText("%%%02X", static_cast<uint8_t>(c));
    }
  }
  return encoded;
}

std::string urlDecode(std::string_view text) {
  std::string decoded;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && decodeHexByte(text.substr(at + 1), decoded)) {
      at += 2;
    } else {
      decoded += text[at] == '+' ? ' ' : text[at];
    }
  }
  return decoded;
}

bool isFileExist(const std::string& path) { return platform::pathExists(path); }

bool createDirectories(const std::string& path) {
  if (isFileExist(path)) return true;
  if (path.find('/') == kNotFound) return false;
  for (size_t slash = path.find('/', 1); slash != kNotFound; slash = path.find('/', slash + 1)) {
    if (platform::makeDirectory(path.substr(0, slash)) != 0) return false;
  }
  return platform::makeDirectory(path) == 0;
}

bool unlinkFile(const std::string& path) {
  if (!isFileExist(path)) return false;
  LOG_INFO("unlink file, file: %s", path);
  platform::removeFile(path);
  return true;
}

int64_t getFileSize(const std::string& path) {
  const auto status = platform::fileStatus(path);
  return status ? static_cast<int64_t>(status->size) : -1;
}

}  // namespace kelt_pcdn::Utils
