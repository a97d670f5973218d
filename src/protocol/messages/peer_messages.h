#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"
#include "protocol/messages/resource_records.h"

// The datagrams with which peers open, watch and give up a path. Members are in wire order.
namespace vex_vp2p {

struct PtlPunchNodeReq : Message<Command::kPunchNodeReq> {
  uint8_t leadByte = 1;
  uint64_t fromPeerId = 0;
  Ipv4 localIp = 0;
  uint16_t localPort = 0;
  Ipv4 natIp = 0;
  uint16_t natPort = 0;
  uint64_t toPeerId = 0;
  // Optional
  uint32_t appId = 0;
  std::string extraText;
  uint8_t senderNodeType = 0;  // 0 edge node, 1 client

 private:
  void fields(FieldCodec& io) override;
};

struct PtlPunchNodeRsp : Message<Command::kPunchNodeRsp> {
  uint8_t leadByte = 1;
  uint64_t fromPeerId = 0;
  uint64_t toPeerId = 0;
  uint8_t isPermit = 0;
  // Optional
  uint32_t appId = 0;
  std::string extraText;
  uint8_t senderNodeType = 0;  // 0 edge node, 1 client

 private:
  void fields(FieldCodec& io) override;
};

/// The ping between the engine and an edge node.
struct PeerPingReq : Message<Command::kPeerPingReq> {
  uint64_t fromPeerId = 0;
  uint32_t sendStamp = 0;
  uint32_t totalSentPkt = 0;  // pings sent to this peer, this one included
  uint16_t wanUploadUsableSubstreamNum = 0;
  uint16_t lanUploadUsableSubstreamNum = 0;
  // Optional
  uint32_t appId = 0;
  std::string extraText;

  uint16_t localValue = 100;  // not on the wire

 private:
  void fields(FieldCodec& io) override;
};

struct PeerPingRsp : Message<Command::kPeerPingRsp> {
  uint64_t fromPeerId = 0;
  uint32_t echoedStamp = 0;
  uint32_t sent = 0;      // pings that the other side says it has sent
  uint32_t received = 0;  // how many of them arrived
  // Optional
  uint32_t appId = 0;
  uint32_t extraNumber = 0;
  std::string extraText;

 private:
  void fields(FieldCodec& io) override;
};

/// The ping of a client peer, which also tells what that peer holds.
struct PeerPingReq2 : Message<Command::kPeerPingReq2, 1024> {
  uint64_t fromPeerId = 0;
  uint32_t sendStamp = 0;
  uint32_t totalSentPkt = 0;  // pings sent to this peer, this one included
  uint8_t byte1 = 0;
  uint8_t wanUploadUsableSubstreamNum = 0;
  uint8_t lanUploadUsableSubstreamNum = 0;
  // May be missing or cut short on receipt
  std::vector<p2p::P2pPeerRecord> resourceRanges;

 private:
  void fields(FieldCodec& io) override;
};

struct PeerPingRsp2 : Message<Command::kPeerPingRsp2> {
  uint64_t fromPeerId = 0;
  uint32_t echoedStamp = 0;
  uint32_t sent = 0;      // pings that the other side says it has sent
  uint32_t received = 0;  // how many of them arrived

 private:
  void fields(FieldCodec& io) override;
};

/// The sender leaves the network or drops the receiver.
struct PeerLeaveNetwork : Message<Command::kPeerLeaveNetwork> {
  uint64_t fromPeerId = 0;
  uint8_t reason = 0;
  // Optional
  uint32_t appId = 0;
  std::string extraText;

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p
