#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/host_lookup.h"
#include "base/sock_addr.h"
#include "base/task_scope.h"
#include "peer/servers/server_context.h"

namespace common {
class UdpProtocol;
}

namespace vex_vp2p {
class EasyPackage;
}

namespace kelt_pcdn::main_access {

// A host that has a public address of its own publishes one less: what was measured is then its firewall.
enum class NatType : uint32_t {
  kUnknown = 0,
  kUdpBlocked = 1,
  kSymmetric = 3,
  kPortRestrict = 5,
  kIpRestrict = 7,
  kFullCone = 9,
};

// The step whose request is out. The number travels in the request and comes back in the answer.
enum class NatStatus : uint32_t {
  kNotStarted = 0,
  kMapping = 1,        // The first server tells our public address. No answer: UDP is blocked.
  kOtherIp = 2,        // It has the second server answer. Heard: full cone.
  kSecondMapping = 3,  // The second server tells our public address. Another one: symmetric.
  kOtherPort = 4,      // The first server answers from another port. Heard: only the IP is restricted.
  kDone = 5,
};

// Finds out what kind of NAT stands in front of the engine, by a test against two servers from a socket of its own,
// and publishes the result in SdkInfo. On "pcdn_main", the socket too.
class NatMgr final {
 public:
  // `host` must resolve to two addresses.
  NatMgr(const ServerContext& context, std::string host);
  ~NatMgr();

  /// False when the system refused the thread of the test's socket.
  bool start() { return startNatDetect(); }
  void onNetWorkSwitch();

  bool isDone() const { return test_.status == NatStatus::kDone; }
  static const char* natTypeName(uint32_t type);

 private:
  // What one run of the test knows.
  struct Test {
    NatStatus status = NatStatus::kNotStarted;
    uint16_t serverPort = 0;
    uint32_t sendCount = 0;  // of the current step
    uint32_t lastSendStamp = 0;
    common::SockAddr mapped;  // our public address, as the first server sees it
    bool isOpen = false;      // that address is our own
  };

  bool startNatDetect();
  void onDnsResolved(std::deque<uint32_t> ipv4s);
  void onTimer();
  void checkDetectStep(uint32_t now);
  void beginStep(NatStatus step);
  void sendNatTypeReq();
  void onStepTimedOut();
  void forgetServers();
  void onNatTypeRsp(const vex_vp2p::EasyPackage& frame, const common::SockAddr& from);
  void onStepAnswered(const common::SockAddr& mapped);
  bool isServer(const common::SockAddr& address) const;
  void checkIsOpen(uint32_t publicIp);
  void setNatType(NatType type);

  const ServerContext context_;
  std::optional<std::array<uint32_t, 2>> server_ips_;  // from the first good lookup, while they answer
  bool lookup_afresh_ = false;                         // the addresses that the name stood for did not answer
  Test test_;
  std::unique_ptr<common::UdpProtocol> udp_;  // while a test runs
  common::TaskId timer_ = common::kNoTask;    // likewise
  HostLookup host_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
