#pragma once

#include <atomic>
#include <cstdint>

#include "platform/resolver.h"
#include "testnet/udp_server.h"

namespace testnet {

enum class Nat { kBlocked, kSymmetric, kPortRestricted, kIpRestricted, kFullCone };

/// The pair of NAT-type servers, and the NAT between them and the engine: what that NAT would drop is not sent.
/// Any thread may call it.
class NatTypeServer {
 public:
  /// Resolves to both addresses while the server exists, but only for an engine that is linked into this program.
  static constexpr const char* kHostName = "nat.testnet.invalid";

  /// Listens on all six ports of both addresses.
  NatTypeServer(uint32_t firstIp, uint32_t secondIp, Nat nat);

  void setNat(Nat nat) { nat_ = nat; }
  /// The public address to report in place of a request's source.
  void setPublicIp(uint32_t ip) { public_ip_ = ip; }

  /// Silence, hostile frames, and what was received.
  UdpServer& udp() { return udp_; }

 private:
  void onFrame(const Path& path, const vex_vp2p::EasyPackage& frame);

  const uint32_t first_ip_;
  const uint32_t second_ip_;
  std::atomic<Nat> nat_;
  std::atomic<int64_t> public_ip_ = -1;
  platform::ResolverOverride name_;
  UdpServer udp_;
};

}  // namespace testnet
