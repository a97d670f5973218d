#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "protocol/messages/peer_messages.h"
#include "protocol/udp_protocol.h"
#include "testnet/loopback.h"

namespace test {

/// The descriptor of this process's UDP socket on `port`.
inline int descriptorOf(uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in6 address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin6_family == AF_INET6 &&
        ntohs(address.sin6_port) == port) {
      return fd;
    }
  }
  return -1;
}

/// Makes the endpoint's next receive fail; call it on the endpoint's thread. Linux hands a socket the "port
/// unreachable" for its datagram as a receive error, once asked to.
inline void breakSocket(common::UdpProtocol& endpoint) {
  const int on = 1;
  ASSERT_EQ(setsockopt(descriptorOf(endpoint.GetLocalPort()), IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
  vex_vp2p::PeerPingReq2 ping;
  endpoint.Send(ping, false, common::SockAddr(testnet::ownIp(2), 9));
}

}  // namespace test
