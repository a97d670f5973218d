#include "base/kv_parser.h"

#include "base/utils.h"

namespace kelt_pcdn {

bool KvParser::parse(std::string_view text, std::string_view pairSeparator, std::string_view keyValueSeparator) {
  if (text.empty()) return false;
  std::vector<std::string> pairs;
  std::vector<std::string> parts;
  Utils::split(pairs, text, pairSeparator);
  for (const std::string& pair : pairs) {
    Utils::split(parts, pair, keyValueSeparator);
    if (parts.size() == 2) values_[parts[0]] = parts[1];
  }
  return true;
}

bool KvParser::getInt(std::string_view key, uint32_t& out, uint32_t fallback) const {
  const std::string* value = find(key);
  if (value != nullptr && Utils::strToU32Strict(out, *value)) return true;
  out = fallback;
  return value == nullptr;
}

bool KvParser::getBool(std::string_view key, bool& out, bool fallback) const {
  const std::string* value = find(key);
  out = value != nullptr ? *value == "true" : fallback;
  return true;
}

bool KvParser::getString(std::string_view key, std::string& out, std::string_view fallback) const {
  const std::string* value = find(key);
  out = value != nullptr ? *value : fallback;
  return true;
}

const std::string* KvParser::find(std::string_view key) const {
  const auto found = values_.find(key);
  return found != values_.end() ? &found->second : nullptr;
}

}  // namespace kelt_pcdn
