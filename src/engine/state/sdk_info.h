#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/critical_section.h"
#include "engine/state/dev_info.h"
#include "engine/state/network_state.h"
#include "engine/state/sdk_init_param.h"

namespace vex_vp2p {
struct PeerIdent;
}

namespace kelt_pcdn::main_access {

inline constexpr uint32_t kSdkVersion = 200001;

// Our addresses as the NAT-traversal pings found them. An IPv4 value has its first octet lowest.
struct LocalAddr {
  uint32_t localIp = 0;
  uint16_t localPort = 0;
  uint32_t natIp = 0;
  uint16_t natPort = 0;
  uint32_t stunIp = 0;
  uint16_t stunPort = 0;
  bool stunConnected = false;
};

// Who this engine is and where it stands in the network.
//
// init() runs before the engine's threads start, and what it alone sets is constant afterwards.
// Everything else may be read and written on any thread: numbers are atomic, and texts and the
// address block are copied under a leaf lock.
class SdkInfo {
 public:
  enum class TaskType : uint8_t { kNone = 0, kApk = 1, kRes = 2, kBackToSource = 3 };

  SdkInfo();

  // Reads or creates the identity files; with a test-peer mode the peer id needs none.
  void init(const SdkInitParam& param);

  uint32_t getAppId() const { return param_.appId; }
  uint64_t getMyId() const { return my_id_; }
  uint64_t getMac() const { return param_.mac; }
  const std::string& getUuid() const { return param_.uuid; }
  uint64_t getUsableDiskSize() const { return param_.usableDiskSize; }
  SdkInitParam::TestPeerMode getTestPeerMode() const { return param_.testPeerMode; }
  static constexpr uint32_t getVersion() { return kSdkVersion; }
  static constexpr uint32_t getBuildNo() { return 0; }

  // The login server's answer.
  void setLoginInfo(std::string_view token, uint8_t isp, uint8_t province);
  vex_vp2p::PeerIdent getPeerIdent() const;
  uint8_t getIsp() const { return isp_; }
  void setIsp(uint8_t isp) { isp_ = isp; }
  uint8_t getProvince() const { return province_; }
  void setProvince(uint8_t province) { province_ = province; }

  PcdnNetworkState getNetworkType() const { return network_type_; }
  void setNetworkType(PcdnNetworkState state) { network_type_ = state; }
  const char* getNetworkTypeName() const;
  uint32_t getNatType() const { return nat_type_; }
  void setNatType(uint32_t type) { nat_type_ = type; }
  bool isIpv6Enable() const { return ipv6_enabled_; }
  void setIpv6Enable(bool enabled) { ipv6_enabled_ = enabled; }

  LocalAddr getLocalAddr() const;
  void setLocalIp(uint32_t ip) { setAddrField(&LocalAddr::localIp, ip); }
  void setLocalPort(uint16_t port) { setAddrField(&LocalAddr::localPort, port); }
  void setNatIp(uint32_t ip) { setAddrField(&LocalAddr::natIp, ip); }
  void setNatPort(uint16_t port) { setAddrField(&LocalAddr::natPort, port); }
  void setStunIp(uint32_t ip) { setAddrField(&LocalAddr::stunIp, ip); }
  void setStunPort(uint16_t port) { setAddrField(&LocalAddr::stunPort, port); }
  void setStunConnected(bool connected) { setAddrField(&LocalAddr::stunConnected, connected); }

  // The host's switch for client peers.
  bool isEnableP2p() const { return enable_p2p_; }
  void setEnableP2p(bool enabled) { enable_p2p_ = enabled; }

  TaskType getTaskType() const { return task_type_; }
  // From a task's "bizid" option; an unknown one changes nothing.
  void setTaskType(std::string_view bizId);

  uint64_t getReportLogStamp() const { return report_log_stamp_; }
  // Also writes its file.
  void setReportLogStamp(uint64_t stamp);

  // A DevType, as the wire carries it.
  uint8_t getDevType() const;
  void setDevType(DevType type);
  // Read once; 0 when the system does not tell.
  uint32_t getCpuCoreNum() const;
  uint32_t getMemTotal() const;  // kB
  // The figure for the statistics report, which this platform does not supply.
  static constexpr uint32_t getCpuNum() { return 0; }

 private:
  struct Device {
    DevType type = DevType::kUnknown;
    std::string typeName;
    std::string nicName;
    std::string routerId;
  };

  template <typename Field>
  void setAddrField(Field LocalAddr::*field, Field value) {
    AutoLock guard(lock_);
    addr_.*field = value;
  }

  void initPeerId(const std::string& dir);
  bool checkPeerId(uint64_t id) const;
  uint64_t generatePeerId() const;
  void initReportLogStamp(const std::string& dir);

  SdkInitParam param_;
  uint64_t my_id_ = 0;
  std::string mac_addr_;
  std::string report_stamp_path_;

  std::atomic<PcdnNetworkState> network_type_{PcdnNetworkState::kNotReachable};
  std::atomic<uint64_t> report_log_stamp_{0};
  std::atomic<uint32_t> nat_type_{0};
  std::atomic<uint8_t> isp_{0};
  std::atomic<uint8_t> province_{0};
  std::atomic<bool> ipv6_enabled_{false};
  std::atomic<bool> enable_p2p_{false};
  std::atomic<TaskType> task_type_{TaskType::kNone};

  mutable CriticalSection lock_;
  std::string token_;
  LocalAddr addr_;
  Device device_;
  mutable std::optional<uint32_t> cpu_cores_;
  mutable std::optional<uint64_t> mem_total_kb_;
};

}  // namespace kelt_pcdn::main_access
