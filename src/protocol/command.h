#pragma once

#include <cstdint>

namespace vex_vp2p {

/// The command number in a frame's head. A received frame may hold any value; the commands that
/// only have a number are in messages/dormant_messages.h.
enum class Command : uint16_t {
  // Login server
  kPeerLoginReq = 1401,
  kPeerLoginRsp = 1402,
  kTrackerQueryReq = 1403,
  kTrackerQueryRsp = 1404,
  kStunQueryReq = 1405,
  kStunQueryRsp = 1406,

  // Tracker
  kTrackerLoginReq = 2401,
  kTrackerLoginRsp = 2402,
  kPeerHeartBeatReq = 2403,
  kPeerHeartBeatRsp = 2404,
  kPeerExitReq = 2409,
  kConfigControlReq = 2410,
  kPeerListQueryReqV2 = 2422,
  kPeerListQueryRspV2 = 2423,
  kPeerListQueryReqV2Short = 2424,
  kPeerListQueryRspV2Short = 2425,

  // Statistics server
  kBrixKeyStatReq = 2411,
  kBrixKeyStatRsp = 2412,

  // NAT-traversal and NAT-type servers
  kStunPingReq = 3401,
  kStunPingRsp = 3402,
  kICallSomeOneReq = 3403,
  kICallSomeOneRsp = 3404,
  kSomeOneCallYou = 3405,
  kNatTypeReq = 8401,
  kNatTypeRsp = 8402,

  // Peers
  kPunchNodeReq = 4401,
  kPunchNodeRsp = 4402,
  kPeerPingReq = 4403,
  kPeerPingRsp = 4404,
  kPeerPacketData = 4407,
  kPeerDataAck = 4408,
  kPeerRangeReq = 4409,
  kPeerRangeRsp = 4410,
  kPeerRemoveRange = 4411,
  kPeerLeaveNetwork = 4412,
  kPeerPacketDataV2 = 4418,
  kPeerPingReq2 = 4456,
  kPeerPingRsp2 = 4457,
};

}  // namespace vex_vp2p
