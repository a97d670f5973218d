#pragma once

#include <string>

namespace kelt_pcdn {

/// Where this engine's network is. Each default is a CMake option (cmake/settings.cmake), and the environment
/// variable of the same name overrides it. The engine core loads one at each initialisation.
struct Settings {
  std::string loginHost;      ///< PCDN_LOGIN_HOST
  std::string statsHost;      ///< PCDN_STATS_HOST
  std::string natHost;        ///< PCDN_NAT_HOST
  std::string verifyBaseUrl;  ///< PCDN_VERIFY_BASE_URL
  std::string defaultDir;     ///< PCDN_DEFAULT_DIR
  std::string identityDir;    ///< PCDN_IDENTITY_DIR
  std::string probeIpv4;      ///< PCDN_PROBE_IPV4
  std::string probeIpv6;      ///< PCDN_PROBE_IPV6

  static Settings load();
};

}  // namespace kelt_pcdn
