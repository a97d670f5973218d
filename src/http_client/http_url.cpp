#include "http_client/http_url.h"

#include <algorithm>
#include <vector>

#include "base/utils.h"

namespace http_client {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

/// Just behind the scheme's "//", or 0. A "//" further on is part of the path or the query.
size_t authorityBegin(std::string_view url) {
  const size_t first = url.find_first_of("/?#");
  return first != kNotFound && url.substr(first).starts_with("//") ? first + 2 : 0;
}

size_t authorityEnd(std::string_view url) {
  return std::min(url.find_first_of("/?#", authorityBegin(url)), url.size());
}

std::string withoutDotSegments(std::string_view path) {
  std::vector<std::string> segments;
  kelt_pcdn::Utils::split(segments, path.substr(1), "/");
  if (segments.back() == "." || segments.back() == "..") segments.emplace_back();

  std::string plain;
  for (const std::string& segment : segments) {
    if (segment == "..") {
      plain.resize(plain.empty() ? 0 : plain.rfind('/'));
    } else if (segment != ".") {
      plain.append("/").append(segment);
    }
  }
  return plain;
}

}  // namespace

HttpUrl parseUrl(std::string_view url) {
  const size_t begin = authorityBegin(url);
  const size_t end = authorityEnd(url);

  HttpUrl parts;
  parts.scheme = begin == 0 ? "http" : url.substr(0, std::max<size_t>(begin, 3) - 3);
  parts.port = parts.scheme == "https" ? 443 : 80;
  parts.path = url.substr(end, url.find('#') - end);
  if (!parts.path.starts_with('/')) parts.path.insert(0, "/");

  std::string_view host = url.substr(begin, end - begin);
  host.remove_prefix(host.rfind('@') + 1);
  if (const size_t colon = host.rfind(':'); colon != kNotFound && !host.ends_with(']')) {
    const int64_t port = kelt_pcdn::Utils::strToInt64(host.substr(colon + 1));
    if (port > 0) parts.port = port <= UINT16_MAX ? static_cast<uint16_t>(port) : 0;
    host = host.substr(0, colon);
  }
  parts.host = host;
  return parts;
}

std::string resolveLocation(std::string_view base, std::string_view location) {
  const HttpUrl from = parseUrl(base);
  if (location.starts_with("//")) return (from.scheme + ":").append(location);
  if (location.find(':') < location.find_first_of("/?#")) return std::string(location);

  const std::string origin(base.substr(0, authorityEnd(base)));
  if (location.starts_with('#')) return origin + from.path;

  const std::string basePath = from.path.substr(0, from.path.find('?'));
  const std::string path(location.substr(0, location.find_first_of("?#")));
  const std::string query(location.substr(path.size()));
  if (path.empty()) return origin + basePath + query;
  const std::string directory = path.starts_with('/') ? "" : basePath.substr(0, basePath.rfind('/') + 1);
  return origin + withoutDotSegments(directory + path) + query;
}

}  // namespace http_client
