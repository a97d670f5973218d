#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"
#include "testnet/udp_server.h"

namespace testnet {

/// A NAT-traversal server: tells whoever pings it their public address, and relays calls to them. Any thread may
/// call it.
class StunServer {
 public:
  /// The answer to a call for a peer that has never pinged this server.
  static constexpr int32_t kUnknownPeer = -1;

  explicit StunServer(uint32_t ip);

  const common::SockAddr& address() const { return udp_.address(); }
  /// As a login server lists it.
  vex_vp2p::ServerAddrGroup group() const { return {address().ipv4(), {address().getPort()}}; }

  void setPingResult(int32_t result) { ping_result_ = result; }
  /// From where the peer last pinged; empty when it has not.
  common::SockAddr addressOf(uint64_t peerId) const;

  /// Silence, hostile frames, and what was received.
  UdpServer& udp() { return udp_; }

 private:
  void onFrame(const Path& path, const vex_vp2p::EasyPackage& frame);
  void onPing(const Path& path, const vex_vp2p::StunPingReq& ping);
  void onCall(const Path& path, const vex_vp2p::PtlCmdICallSomeOneReq& call);

  std::atomic<int32_t> ping_result_ = 0;
  std::map<uint64_t, common::SockAddr> peers_;
  UdpServer udp_;
};

}  // namespace testnet
