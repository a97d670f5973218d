#pragma once

#include <cstdint>
#include <string>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"

// The datagrams to and from the NAT-traversal and NAT-type servers. Members are in wire order.
namespace vex_vp2p {

/// Asks from which address the server sees us, and keeps that mapping open.
struct StunPingReq : Message<Command::kStunPingReq> {
  uint64_t peerId = 0;
  uint32_t sendStamp = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct StunPingRsp : Message<Command::kStunPingRsp> {
  int32_t result = 0;  // 0 is success
  std::string message;
  Ipv4 natIp = 0;
  uint16_t natPort = 0;
  uint32_t echoedStamp = 0;

 private:
  void fields(FieldCodec& io) override;
};

/// Asks a peer's server to make that peer call us back.
struct PtlCmdICallSomeOneReq : Message<Command::kICallSomeOneReq> {
  uint64_t fromPeerId = 0;
  Ipv4 localIp = 0;
  uint16_t localPort = 0;
  uint64_t toPeerId = 0;
  Ipv4 peerNatIp = 0;
  uint16_t peerNatPort = 0;
  uint16_t peerServerPort = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct PtlCmdICallSomeOneRsp : Message<Command::kICallSomeOneRsp> {
  int32_t result = 0;  // 0 is success
  std::string message;
  uint64_t firstPeerId = 0;
  uint64_t calledPeerId = 0;

 private:
  void fields(FieldCodec& io) override;
};

/// Our server tells us of a peer that wants to be called.
struct PtlCmdSomeOneCallYou : Message<Command::kSomeOneCallYou> {
  uint64_t peerId = 0;
  Ipv4 localIp = 0;
  uint16_t localPort = 0;
  Ipv4 natIp = 0;
  uint16_t natPort = 0;

 private:
  void fields(FieldCodec& io) override;
};

/// One step of the NAT-type test.
struct PtlCmdNatTypeReq : Message<Command::kNatTypeReq> {
  uint8_t cmd = 0;  // the step; comes back in the answer
  uint32_t appId = 0;
  uint64_t peerId = 0;
  Ipv4 address1 = 0;
  uint16_t port1 = 0;
  Ipv4 stunIp2 = 0;  // the second server of the test
  uint16_t port2 = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct PtlCmdNatTypeRsp : Message<Command::kNatTypeRsp> {
  uint8_t cmd = 0;
  Ipv4 natIp = 0;
  uint16_t natPort = 0;

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p
