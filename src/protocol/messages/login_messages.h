#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"

// The messages on the TCP link to the login server. Members are in wire order.
namespace vex_vp2p {

/// One server and the ports on which it listens.
struct ServerAddrGroup {
  static auto fields(auto& r) { return std::tie(r.ip, r.ports); }

  Ipv4 ip = 0;
  std::vector<uint16_t> ports;
};

using ServerList = ShortList<ServerAddrGroup>;

struct PeerLoginReq : Message<Command::kPeerLoginReq> {
  uint32_t sdkVersion = 0;
  uint32_t appId = 0;
  uint64_t peerId = 0;
  uint8_t devType = 0;
  std::string deviceText1;
  std::string deviceText2;
  uint8_t flag = 0;
  // Optional
  uint32_t extraNumber = 0;
  std::string extraText;

  bool setFlagBit = false;  // not on the wire: makes the encoder set bit 0 of `flag`

 private:
  void fields(FieldCodec& io) override;
};

struct PeerLoginRsp : Message<Command::kPeerLoginRsp, 8192> {
  int32_t result = 0;  // 0 is success
  std::string message;
  std::string token;  // goes into every later PeerIdent
  uint8_t isp = 0;
  uint8_t province = 0;
  ServerList trackers;
  ServerList stunServers;  // the NAT-traversal servers
  // Optional
  ServerList thirdList;

 private:
  void fields(FieldCodec& io) override;
};

/// Asks for the trackers again.
struct TrackerQueryReq : Message<Command::kTrackerQueryReq> {
  PeerIdent identity;
  uint8_t devType = 0;
  std::vector<uint32_t> idList;
  uint8_t flag = 0;
  // Optional
  uint32_t extraNumber = 0;

  bool setFlagBit = false;  // not on the wire: makes the encoder set bit 0 of `flag`

 private:
  void fields(FieldCodec& io) override;
};

struct TrackerQueryRsp : Message<Command::kTrackerQueryRsp, 8192> {
  int32_t result = 0;  // 0 is success
  std::string message;
  ServerList trackers;

 private:
  void fields(FieldCodec& io) override;
};

/// Asks for the NAT-traversal servers again.
struct StunQueryReq : Message<Command::kStunQueryReq> {
  PeerIdent identity;
  uint8_t devType = 0;
  std::vector<uint32_t> idList;
  // Optional
  uint32_t extraNumber = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct StunQueryRsp : Message<Command::kStunQueryRsp, 8192> {
  int32_t result = 0;  // 0 is success
  std::string message;
  ServerList stunServers;

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p
