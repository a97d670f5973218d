#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "engine/state/network_state.h"

// What the engine core is started with.
struct SdkInitParam {
  // The two test peers have fixed peer ids and UDP ports.
  enum class TestPeerMode : uint32_t { kOff = 0, kFirst = 1, kSecond = 2 };

  uint32_t appId = 0;  // also the first billing id
  kelt_pcdn::main_access::PcdnNetworkState curNetState{};
  std::string logDir;  // also holds the identity files
  std::string uuid;
  uint64_t mac = 0;  // in the low 48 bits; 0 for none
  TestPeerMode testPeerMode = TestPeerMode::kOff;
  uint64_t usableDiskSize = uint64_t{16} << 30;
  bool isEnableP2p = false;
  kelt_pcdn::Settings settings = kelt_pcdn::Settings::load();
};
