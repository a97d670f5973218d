#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http_client {

struct HttpUrl {
  std::string scheme;
  std::string host;   ///< An IPv6 literal keeps its brackets.
  uint16_t port = 0;  ///< 0 when the URL's is out of range.
  std::string path;   ///< With the query, without the fragment.

  /// The value of a "Host" header.
  std::string authority() const { return port == 80 ? host : host + ":" + std::to_string(port); }
};

/// A text without "//" counts as "http". User information is dropped.
HttpUrl parseUrl(std::string_view url);

/// The URL that a "Location" means, in the answer to a request for `base`.
std::string resolveLocation(std::string_view base, std::string_view location);

}  // namespace http_client
