#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"

// The messages on the TCP link to the tracker. Members are in wire order.
namespace vex_vp2p {

struct TrackerLoginReq : Message<Command::kTrackerLoginReq, 1024> {
  PeerIdent identity;
  uint8_t devType = 0;
  uint8_t netType = 0;
  uint8_t pcdnSwitch = 0;
  uint16_t isp = 0;
  uint16_t province = 0;
  std::string uuid;
  uint8_t flag = 0;
  // Optional
  uint32_t extraNumber = 0;

  bool setFlagBit = false;  // not on the wire: makes the encoder set bit 0 of `flag`

 private:
  void fields(FieldCodec& io) override;
};

struct TrackerLoginRsp : Message<Command::kTrackerLoginRsp> {
  int32_t result = 0;  // 0 is success
  std::string message;

 private:
  void fields(FieldCodec& io) override;
};

/// Keeps the link alive and tells the tracker how this engine can be reached.
struct PeerHeartBeatReq : Message<Command::kPeerHeartBeatReq, 1024> {
  PeerIdent identity;
  uint8_t devType = 0;
  uint8_t netType = 0;
  uint8_t pcdnSwitch = 0;
  uint32_t sendStamp = 0;
  Ipv4 localIp = 0;
  uint16_t localPort = 0;
  Ipv4 natIp = 0;
  uint16_t natPort = 0;
  uint8_t natType = 0;
  Ipv4 stunIp = 0;  // the server that saw natIp and natPort
  uint16_t stunPort = 0;
  uint16_t extra1 = 0;
  uint16_t extra2 = 0;
  // Optional
  uint8_t extra3 = 0;
  uint8_t extra4 = 0;
  uint8_t extra5 = 0;
  uint32_t extra6 = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct PeerHeartBeatRsp : Message<Command::kPeerHeartBeatRsp> {
  int32_t result = 0;  // 0 is success
  std::string message;
  uint32_t echoedStamp = 0;

 private:
  void fields(FieldCodec& io) override;
};

struct PeerExitReq : Message<Command::kPeerExitReq> {
  PeerIdent identity;

 private:
  void fields(FieldCodec& io) override;
};

/// The tracker pushes configuration values. Nothing answers it.
struct ConfigControlReq : Message<Command::kConfigControlReq, 8192> {
  uint32_t sdkVersion = 0;
  uint32_t appId = 0;
  uint64_t peerId = 0;
  uint8_t flag = 0;
  std::map<uint32_t, uint32_t> configs;  // key -> value

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p

namespace kelt::pcdn {

/// Asks for peers that hold a resource.
struct PeerListQueryReqV2 : vex_vp2p::Message<vex_vp2p::Command::kPeerListQueryReqV2, 8192> {
  vex_vp2p::PeerIdent identity;
  uint16_t isp = 0;
  uint16_t province = 0;
  uint8_t natType = 0;
  uint8_t querySeq = 0;  // comes back in the answer
  std::string key;
  uint64_t rangeStart = 0;
  uint64_t rangeEnd = UINT64_MAX;  // all ones: no end
  uint32_t need = 0;               // how many peers
  std::set<uint64_t> exclude;      // peer ids
  // Optional
  vex_vp2p::TextMap extInfo;  // "cache_key", "type", and "ipv6" when the engine has it
  std::string extraText;

  PeerListQueryReqV2() = default;

 protected:
  explicit PeerListQueryReqV2(vex_vp2p::Command command) : Message(command) {}

 private:
  void fields(vex_vp2p::FieldCodec& io) override;
};

/// One peer in the tracker's answer.
struct PeerRecordV2 {
  static auto fields(auto& r) {
    return std::tie(r.version, r.value2, r.peerId, r.devType, r.localIp, r.localPort, r.natIp, r.natPort, r.natType,
                    r.stunIp, r.stunPort, r.wanSubstreamNum, r.flags, r.ranges, r.extInfo);
  }

  uint32_t version = 0;
  uint32_t value2 = 0;
  uint64_t peerId = 0;
  uint8_t devType = 0;
  vex_vp2p::Ipv4 localIp = 0;
  uint16_t localPort = 0;
  vex_vp2p::Ipv4 natIp = 0;
  uint16_t natPort = 0;
  uint8_t natType = 0;
  vex_vp2p::Ipv4 stunIp = 0;  // the server through which it can be asked to call back
  uint16_t stunPort = 0;
  uint16_t wanSubstreamNum = 0;
  uint16_t flags = 0;
  vex_vp2p::RangeMap ranges;  // what it holds of the resource
  vex_vp2p::TextMap extInfo;  // "nat6": its public IPv6 address and port

  /// Not on the wire: the keys under which extInfo lists endpoints.
  std::string httpKey = "http";
  std::string httpsKey = "https";
  std::string quicKey = "quic";
};

struct PeerListQueryRspV2 : vex_vp2p::Message<vex_vp2p::Command::kPeerListQueryRspV2, 8192> {
  int32_t result = 0;  // 0 is success
  std::string message;
  uint32_t queryInterval = 0;  // how long to wait before asking for this resource again
  uint8_t querySeq = 0;
  std::string key;
  std::string resId;
  uint64_t fileSize = 0;
  vex_vp2p::ShortList<PeerRecordV2> peers;
  // Optional
  vex_vp2p::TextMap extInfo;

  PeerListQueryRspV2() = default;

 protected:
  explicit PeerListQueryRspV2(vex_vp2p::Command command) : Message(command) {}

 private:
  void fields(vex_vp2p::FieldCodec& io) override;
};

/// The same two under other commands; the engine uses neither.
struct PeerListQueryReqV2Short : PeerListQueryReqV2 {
  static constexpr auto kCmd = vex_vp2p::Command::kPeerListQueryReqV2Short;
  PeerListQueryReqV2Short() : PeerListQueryReqV2(kCmd) {}
};

struct PeerListQueryRspV2Short : PeerListQueryRspV2 {
  static constexpr auto kCmd = vex_vp2p::Command::kPeerListQueryRspV2Short;
  PeerListQueryRspV2Short() : PeerListQueryRspV2(kCmd) {}
};

}  // namespace kelt::pcdn
