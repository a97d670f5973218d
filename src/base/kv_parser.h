#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelt_pcdn {

/// Reads option texts such as "a::1|b::true". A getter stores the fallback for a missing key, and succeeds.
class KvParser {
 public:
  /// False for an empty text. A piece that is not exactly a key and a value is skipped; a later key overwrites.
  bool parse(std::string_view text, std::string_view pairSeparator, std::string_view keyValueSeparator);

  /// False, with the fallback, when the value is not a number.
  bool getInt(std::string_view key, uint32_t& out, uint32_t fallback) const;
  bool getBool(std::string_view key, bool& out, bool fallback) const;
  bool getString(std::string_view key, std::string& out, std::string_view fallback) const;

 private:
  const std::string* find(std::string_view key) const;

  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace kelt_pcdn
