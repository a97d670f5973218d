#pragma once

#include <atomic>
#include <cstdint>

#include "base/events.h"
#include "base/signals.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {

class SdkInfo;

// Owns the configuration, applies the tracker's pushes to it, and derives the switches that say
// whether peers may be used. Pushes come on "pcdn_main"; any thread may read the switches.
class ConfigMgr : public EventHandler {
 public:
  explicit ConfigMgr(const SdkInfo& info);

  ServerConfig& getServerConfig() { return config_; }
  const ServerConfig& getServerConfig() const { return config_; }

  // Edge nodes: the tracker allows them, on this kind of network.
  bool GetPCDNSwitch() const { return pcdn_switch_; }
  bool IsPCDNDisabled() const { return !GetPCDNSwitch(); }
  // After start-up and after each network change.
  void refreshPCDNSwitch() { UpdatePCDNSwitch(ConfigKey::kServerPeerSwitch); }

  // Client peers: the host allows them, or the tracker overrules it.
  bool GetP2PSwitch() const;
  bool IsP2PDisabled() const { return !GetP2PSwitch(); }

  // Whether this device may take part in peer-to-peer work.
  bool CheckDeviceCondition() const;

  // Applies a whole frame of command 2410, or none of it.
  void OnConfigControlReq(const ReceiveConfigCtrlReqEvent& event);
  // Applies one pair as a push does.
  void applyPushedKey(ConfigKey key, int32_t value);

  // For components that cache a key: emitted for every pushed pair, once it is in force.
  signals::Signal<ConfigKey> sigKeyPushed;

 private:
  void onKeyUpdated(ConfigKey key, int32_t value);
  void UpdatePCDNSwitch(ConfigKey cause);

  const SdkInfo& info_;
  ServerConfig config_;
  std::atomic<bool> pcdn_switch_{true};
};

}  // namespace kelt_pcdn::main_access
