#include "base/url.h"

#include <algorithm>
#include <array>

#include "base/sha1.h"
#include "base/tokenizer.h"
#include "base/utils.h"

namespace kelt_pcdn {
namespace {

constexpr size_t kNotFound = std::string_view::npos;
constexpr std::string_view kMask = "***";

}  // namespace

UrlParts ParseUrlParts(std::string_view url, std::string_view cacheKey) {
  std::string name = cacheKey.empty() ? GetFileNameFromUrl(url) : std::string(cacheKey);
  if (name.empty()) name = url;
  return {.resId = ShaHelper::sha1Hex(name), .name = name, .domain = GetDomainFromHost(url)};
}

std::string GetFileNameFromUrl(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const size_t slash = url.rfind('/');
  return slash != kNotFound ? std::string(url.substr(slash + 1)) : "";
}

std::string GetDomainFromHost(std::string_view url) {
  std::vector<std::string> pieces;
  Utils::split(pieces, url, "/");
  if (pieces.size() < 4) return "unknown";
  return pieces[2].find(".com") != kNotFound ? pieces[2] : pieces[3];
}

void parseUrlQuery(std::string_view url, std::map<std::string, std::string>& out) {
  const size_t mark = url.find('?');
  if (mark == kNotFound) return;
  const std::string_view query = url.substr(mark + 1);

  std::vector<std::string> pairs;
  std::vector<std::string> parts;
  Utils::split(pairs, query.substr(0, query.find('#')), "&");
  for (const std::string& pair : pairs) {
    Utils::split(parts, pair, "=");
    if (parts.back().empty()) parts.pop_back();
    if (parts.size() == 2) out[parts[0]] = parts[1];
  }
}

bool parseHostPort(std::string_view url, std::string& host, uint16_t& port) {
  Tokenizer tokens(url, "/");
  const auto scheme = tokens.next();
  const auto authority = tokens.next();
  if (!authority) return false;

  const std::string_view hostAndPort = authority->substr(authority->rfind('@') + 1);
  const size_t colon = hostAndPort.find(':', hostAndPort.rfind(']') + 1);
  const uint32_t number = colon != kNotFound   ? Utils::strToUint32(hostAndPort.substr(colon + 1))
                          : scheme == "https:" ? 443
                                               : 80;
  if (number > UINT16_MAX) return false;
  host = hostAndPort.substr(0, colon);
  port = static_cast<uint16_t>(number);
  return true;
}

std::string maskUrl(std::string_view url) {
  const size_t slash = url.find('/');
  const size_t begin = slash != kNotFound && url.substr(slash).starts_with("//") ? slash + 2 : 0;
  const std::string_view authority = url.substr(begin, url.find('/', begin) - begin);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');

  std::string masked(url);
  if (at != kNotFound && colon < at) masked.replace(begin + colon + 1, at - colon - 1, kMask);
  return masked;
}

std::string maskHeaderValue(std::string_view name, std::string_view value) {
  constexpr std::array<std::string_view, 4> kCredentials{"Authorization", "Proxy-Authorization", "Cookie",
                                                         "Set-Cookie"};
  const auto isName = [name](std::string_view credential) { return Utils::equalsIgnoreCase(name, credential); };
  return std::any_of(kCredentials.begin(), kCredentials.end(), isName) ? std::string(kMask) : maskUrl(value);
}

}  // namespace kelt_pcdn
