#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http_client {

/// On the client's thread.
struct ProxySettings {
  bool isUseProxy = false;
  std::string noProxy;  ///< "*", or domains separated by commas and blanks.
  std::string proxyHost;
  uint16_t proxyPort = 80;

  bool useProxyFor(std::string_view host) const;
};

}  // namespace http_client
