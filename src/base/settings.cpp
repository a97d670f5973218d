#include "base/settings.h"

#include "platform/process.h"

namespace kelt_pcdn {
namespace {

std::string setting(const char* variable, const char* builtIn) {
  const std::string value = platform::environmentValue(variable).value_or("");
  return value.empty() ? builtIn : value;
}

}  // namespace

// Each name is both an environment variable and the macro in which the build passes its default.
#define SETTING(name) setting(#name, name)

Settings Settings::load() {
  Settings settings{
      .loginHost = SETTING(PCDN_LOGIN_HOST),
      .statsHost = SETTING(PCDN_STATS_HOST),
      .natHost = SETTING(PCDN_NAT_HOST),
      .verifyBaseUrl = SETTING(PCDN_VERIFY_BASE_URL),
      .defaultDir = SETTING(PCDN_DEFAULT_DIR),
      .identityDir = SETTING(PCDN_IDENTITY_DIR),
      .probeIpv4 = SETTING(PCDN_PROBE_IPV4),
      .probeIpv6 = SETTING(PCDN_PROBE_IPV6),
  };
  if (settings.defaultDir.empty()) settings.defaultDir = platform::userCacheDirectory() + "/pcdn";
  return settings;
}

}  // namespace kelt_pcdn
