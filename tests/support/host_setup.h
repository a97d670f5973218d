#pragma once

#include <cstdlib>
#include <string>

#include "pcdn/down_engine.h"

namespace test {

/// Application 7 on Wi-Fi, with client peers allowed.
inline HostInitParam hostInitParam(const std::string& workDir) {
  HostInitParam param{.netState = orvane_pcdn::kNetWifi, .appId = 7, .enableP2p = 1};
  workDir.copy(param.workDir, sizeof param.workDir - 1);
  return param;
}

/// For the next initialisation. It changes the environment, so call it before any thread starts.
inline void pointServersAt(const std::string& host) {
  for (const char* name : {"PCDN_LOGIN_HOST", "PCDN_STATS_HOST", "PCDN_NAT_HOST"}) setenv(name, host.c_str(), 1);
  unsetenv("http_proxy");
}

}  // namespace test
