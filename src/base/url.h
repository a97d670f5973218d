#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelt_pcdn {

struct UrlParts {
  std::string resId;  ///< The SHA-1 of the name.
  std::string name;   ///< The cache key, else the file name, else the whole URL.
  std::string domain;
};

UrlParts ParseUrlParts(std::string_view url, std::string_view cacheKey);

/// What follows the last "/" before any "?".
std::string GetFileNameFromUrl(std::string_view url);

/// The host when it holds ".com", else the first segment of the path; "unknown" without a path.
std::string GetDomainFromHost(std::string_view url);

inline std::string copyUrl(std::string_view url) { return std::string(url); }
void parseUrlQuery(std::string_view url, std::map<std::string, std::string>& out);
bool parseHostPort(std::string_view url, std::string& host, uint16_t& port);

/// The URL as a log or a report may show it: "http://user:***@host/".
std::string maskUrl(std::string_view url);
/// A header's value as a log may show it: "***" for credentials, and URLs masked.
std::string maskHeaderValue(std::string_view name, std::string_view value);

}  // namespace kelt_pcdn
