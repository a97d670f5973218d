#include "engine/state/config_mgr.h"

#include <string>

#include "base/log.h"
#include "base/log_file.h"
#include "engine/state/sdk_info.h"
#include "protocol/messages/tracker_messages.h"

namespace kelt_pcdn::main_access {

namespace {

// The host's SetEnableP2P does not reach this switch.
constexpr bool kUserSwitch = true;

std::string describe(const vex_vp2p::ConfigControlReq& push) {
  std::string text = formatText(" sdkVersion %u  appId %u  peerId %llu ", push.sdkVersion, push.appId, push.peerId);
  for (const auto& [key, value] : push.configs) text += formatText("%u:%u ", key, value);
  return text;
}

}  // namespace

ConfigMgr::ConfigMgr(const SdkInfo& info) : info_(info) { RegisterHandler(&ConfigMgr::OnConfigControlReq); }

bool ConfigMgr::GetP2PSwitch() const { return info_.isEnableP2p() || config_.isOn(ConfigKey::kForceP2pSwitch); }

bool ConfigMgr::CheckDeviceCondition() const {
  if (!config_.isOn(ConfigKey::kDeviceCondition) || !info_.isEnableP2p() ||
      info_.getNetworkType() == PcdnNetworkState::kMobile) {
    return false;
  }
  if (!config_.isOn(ConfigKey::kDeviceResourceCheck)) return true;

  const uint32_t cpus = info_.getCpuCoreNum();
  const uint32_t memoryKb = info_.getMemTotal();
  if (cpus == 0 || memoryKb == 0) return true;  // a device that does not tell is not held to it
  return cpus >= config_.GetConfig(ConfigKey::kDeviceMinCpus) &&
         memoryKb >= config_.GetConfig(ConfigKey::kDeviceMinMemoryKb);
}

void ConfigMgr::OnConfigControlReq(const ReceiveConfigCtrlReqEvent& event) {
  vex_vp2p::ConfigControlReq push;
  if (const auto result = push.decode(event.frame); result != vex_vp2p::CodecResult::kOk) {
    LOG_WARN("[PcdnTracker] Fails to decode onConfigCtrlReq msg, ret %d", result);
    return;
  }
  LOG_INFO("[config] recv onConfigCtrlReq %s", describe(push));
  for (const auto& [key, value] : push.configs) {
    applyPushedKey(static_cast<ConfigKey>(key), static_cast<int32_t>(value));
  }
}

void ConfigMgr::applyPushedKey(ConfigKey key, int32_t value) {
  config_.SetConfig(key, value);
  onKeyUpdated(key, value);
  sigKeyPushed(key);
}

void ConfigMgr::onKeyUpdated(ConfigKey key, int32_t value) {
  LogFile* log = LogFile::instance();
  if (key == ConfigKey::kServerPeerSwitch || key == ConfigKey::kPeersOnMobile) {
    UpdatePCDNSwitch(key);
  } else if (key == ConfigKey::kLogLevel && log != nullptr) {
    log->setLevel(static_cast<LogLevel>(value));  // ignores what is no level
  } else if (key == ConfigKey::kLogDebugFlag && log != nullptr) {
    log->setDebug(value != 0);
  }
}

void ConfigMgr::UpdatePCDNSwitch(ConfigKey cause) {
  const PcdnNetworkState network = info_.getNetworkType();
  const bool onMobile = config_.isOn(ConfigKey::kPeersOnMobile);
  const bool networkOk = network == PcdnNetworkState::kWifi || (network == PcdnNetworkState::kMobile && onMobile);
  const bool byServer = config_.isOn(ConfigKey::kServerPeerSwitch);
  const bool open = byServer && networkOk;

  const bool wasOpen = pcdn_switch_.exchange(open);
  LOG_NOTICE(
      "[config] updatePCDNSwitch user_enable_p2p %u bSrvP2P %u bEnable4GP2P %u bNetypeOk %u "
      "networkType %u bCanOpenP2P %u old %u key %d",
      kUserSwitch, byServer, onMobile, networkOk, network, open, wasOpen, cause);
  if (open != wasOpen) {
    LOG_NOTICE("[config] updatePCDNSwitch from %u to %u, type:task_vod", wasOpen, open);
  }
}

}  // namespace kelt_pcdn::main_access
