/*
 * Remembers the address each peer last pinged from and uses it to pass one peer's call on to
 * another. The peer map is declared before the UDP server, so that it exists before a frame can
 * arrive.
 */
#include "testnet/stun_server.h"

namespace testnet {

using namespace vex_vp2p;

StunServer::StunServer(uint32_t ip) : udp_({common::SockAddr(ip, 0)}, std::bind_front(&StunServer::onFrame, this)) {}

common::SockAddr StunServer::addressOf(uint64_t peerId) const {
  return udp_.call([&] {
    const auto found = peers_.find(peerId);
    return found == peers_.end() ? common::SockAddr() : found->second;
  });
}

void StunServer::onFrame(const Path& path, const EasyPackage& frame) {
  if (const auto ping = decodeAs<StunPingReq>(frame)) return onPing(path, *ping);
  if (const auto call = decodeAs<PtlCmdICallSomeOneReq>(frame)) return onCall(path, *call);
}

void StunServer::onPing(const Path& path, const StunPingReq& ping) {
  // A newer ping replaces the address, and the peer is recorded whatever ping_result_ says.
  peers_[ping.peerId] = path.remote;

  StunPingRsp answer;
  answer.result = ping_result_;
  answer.natIp = path.remote.ipv4();
  answer.natPort = path.remote.getPort();
  answer.echoedStamp = ping.sendStamp;
  udp_.send(path, answer);
}

void StunServer::onCall(const Path& path, const PtlCmdICallSomeOneReq& call) {
  const common::SockAddr callee = addressOf(call.toPeerId);
  if (!callee.isEmpty()) {
    PtlCmdSomeOneCallYou relayed;
    relayed.peerId = call.fromPeerId;
    relayed.localIp = call.localIp;
    relayed.localPort = call.localPort;
    // The address seen on the path, not one that the caller claims; only the local address is
    // taken from its message.
    relayed.natIp = path.remote.ipv4();
    relayed.natPort = path.remote.getPort();
    udp_.sendTo(callee, relayed);
  }

  PtlCmdICallSomeOneRsp answer;
  answer.result = callee.isEmpty() ? kUnknownPeer : 0;
  answer.firstPeerId = call.fromPeerId;
  answer.calledPeerId = call.toPeerId;
  udp_.send(path, answer);
}

}  // namespace testnet
