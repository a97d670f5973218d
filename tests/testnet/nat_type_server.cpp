#include "testnet/nat_type_server.h"

#include <array>

#include "protocol/messages/nat_messages.h"

namespace testnet {
namespace {

constexpr std::array<uint16_t, 6> kPorts = {10851, 20851, 30851, 40851, 50851, 60851};
constexpr uint8_t kAnswerFromOtherIp = 2;  // Steps of the test.
constexpr uint8_t kAnswerFromOtherPort = 4;

std::vector<common::SockAddr> allAddresses(uint32_t firstIp, uint32_t secondIp) {
  std::vector<common::SockAddr> addresses;
  for (const uint32_t ip : {firstIp, secondIp}) {
    for (const uint16_t port : kPorts) addresses.emplace_back(ip, port);
  }
  return addresses;
}

// Whether a NAT that has seen a datagram go out to `asked` lets one in from `answering`.
bool letsIn(Nat nat, const common::SockAddr& asked, const common::SockAddr& answering) {
  switch (nat) {
    case Nat::kBlocked: return false;
    case Nat::kFullCone: return true;
    case Nat::kIpRestricted: return answering.ipv4() == asked.ipv4();
    default: return answering == asked;
  }
}

}  // namespace

NatTypeServer::NatTypeServer(uint32_t firstIp, uint32_t secondIp, Nat nat)
    : first_ip_(firstIp),
      second_ip_(secondIp),
      nat_(nat),
      name_([firstIp, secondIp](const std::string& host) -> std::optional<platform::Resolution> {
        if (host != kHostName) return std::nullopt;
        platform::Resolution both;
        both.addresses = {platform::mapIpv4(firstIp), platform::mapIpv4(secondIp)};
        return both;
      }),
      udp_(allAddresses(firstIp, secondIp), std::bind_front(&NatTypeServer::onFrame, this)) {}

void NatTypeServer::onFrame(const Path& path, const vex_vp2p::EasyPackage& frame) {
  const auto request = decodeAs<vex_vp2p::PtlCmdNatTypeReq>(frame);
  if (!request) return;

  Path back = path;
  if (request->cmd == kAnswerFromOtherIp) {
    if (request->stunIp2 != first_ip_ && request->stunIp2 != second_ip_) return;
    back.local.setIpv4(request->stunIp2);
  } else if (request->cmd == kAnswerFromOtherPort) {
    back.local.setPort(path.local.getPort() == kPorts[0] ? kPorts[1] : kPorts[0]);
  }
  if (!letsIn(nat_, path.local, back.local)) return;

  // A symmetric NAT maps each destination to a port of its own.
  const bool remapped = nat_ == Nat::kSymmetric && path.local.ipv4() == second_ip_;
  vex_vp2p::PtlCmdNatTypeRsp answer;
  answer.cmd = request->cmd;
  answer.natIp = public_ip_ < 0 ? path.remote.ipv4() : static_cast<uint32_t>(public_ip_);
  answer.natPort = static_cast<uint16_t>(path.remote.getPort() + (remapped ? 1 : 0));
  udp_.send(back, answer);
}

}  // namespace testnet
