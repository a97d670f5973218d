#include "soak/garbage.h"

#include "base/format.h"
#include "protocol/frame_layout.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/stats_messages.h"
#include "protocol/messages/tracker_messages.h"
#include "protocol/messages/transfer_messages.h"
#include "testnet/loopback.h"

namespace soak {

using namespace vex_vp2p;
using kelt_pcdn::formatText;

uint32_t Garbage::deadIp() { return testnet::ownIp(static_cast<uint8_t>(dice_.between(220, 250))); }

uint64_t Garbage::anyPeerId() { return dice_.oneIn(2) ? dice_.pick(peer_ids_) : dice_.extreme<uint64_t>(); }

// No bytes are flipped inside a frame: that could turn an address into someone else's.
std::string Garbage::spoil(BaseMsg& message) {
  std::string bytes(message.toWire(/*scrambled=*/false));
  if (bytes.empty()) return dice_.bytes(64);
  const auto claimLength = [&](size_t length) {
    frame::storeBigEndian(&bytes[frame::kLengthOffset], static_cast<uint32_t>(length));
  };
  switch (dice_.below(8)) {
    case 0: return dice_.bytes(1400);
    case 1: return bytes.substr(0, static_cast<size_t>(dice_.below(bytes.size())));
    case 2: claimLength(dice_.extreme<uint32_t>()); return bytes;
    case 3:  // Sound as a frame, but its last fields are missing.
      bytes.resize(static_cast<size_t>(dice_.between(frame::kMinLength, bytes.size())));
      bytes.back() = frame::kEndByte;
      claimLength(bytes.size());
      return bytes;
    case 4: frame::storeBigEndian(&bytes[frame::kCommandOffset], dice_.pick<uint16_t>({0, 1, 0xFFFF})); return bytes;
    default: return std::string(message.toWire(dice_.oneIn(2)));
  }
}

std::string Garbage::fromLoginServer() {
  if (dice_.oneIn(2)) {
    StunQueryRsp answer;
    answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
    answer.stunServers.assign(static_cast<size_t>(dice_.below(3)), {deadIp(), {}});
    return spoil(answer);
  }
  TrackerQueryRsp answer;
  answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
  answer.trackers = {{deadIp(), {}}, {deadIp(), {dice_.extreme<uint16_t>()}}};
  return spoil(answer);
}

std::string Garbage::fromTracker() {
  if (dice_.oneIn(4)) {
    PeerHeartBeatRsp answer;
    answer.echoedStamp = dice_.extreme<uint32_t>();
    return spoil(answer);
  }
  kelt::pcdn::PeerListQueryRspV2 answer;
  answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
  answer.queryInterval = dice_.extreme<uint32_t>();
  answer.resId = dice_.oneIn(2) ? dice_.pick(res_ids_) : dice_.bytes(200);
  answer.peers.resize(static_cast<size_t>(dice_.below(20)));
  for (kelt::pcdn::PeerRecordV2& peer : answer.peers) {
    peer.peerId = anyPeerId();
    peer.localIp = peer.natIp = peer.stunIp = deadIp();
    peer.localPort = peer.natPort = peer.stunPort = dice_.extreme<uint16_t>();
    peer.natType = dice_.extreme<uint8_t>();
    peer.wanSubstreamNum = dice_.extreme<uint16_t>();
    peer.flags = dice_.extreme<uint16_t>();
    peer.ranges = {{dice_.extreme<uint64_t>(), dice_.extreme<uint64_t>()}};
    peer.extInfo = {{dice_.pick({"nat6", "http", "quic"}), dice_.bytes(60)}};
  }
  return spoil(answer);
}

std::string Garbage::fromStatsServer() {
  BrixKeyStatRsp answer;
  answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
  answer.message = dice_.bytes(4000);
  return spoil(answer);
}

std::string Garbage::fromStunServer() {
  if (dice_.oneIn(3)) {
    StunPingRsp answer;
    answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
    answer.natIp = deadIp();
    answer.natPort = dice_.extreme<uint16_t>();
    answer.echoedStamp = dice_.extreme<uint32_t>();
    return spoil(answer);
  }
  if (dice_.oneIn(2)) {
    PtlCmdICallSomeOneRsp answer;
    answer.result = static_cast<int32_t>(dice_.extreme<uint32_t>());
    answer.calledPeerId = anyPeerId();
    return spoil(answer);
  }
  PtlCmdSomeOneCallYou call;
  call.peerId = anyPeerId();
  call.localIp = call.natIp = deadIp();
  call.localPort = call.natPort = dice_.extreme<uint16_t>();
  return spoil(call);
}

std::string Garbage::fromOrigin() {
  const auto number = dice_.extreme<uint64_t>();
  switch (dice_.below(5)) {
    case 0: return dice_.bytes(20000);
    case 1: return formatText("HTTP/1.1 %u Odd\r\nContent-Length: 0\r\n\r\n", dice_.pick({0, 100, 304, 404, 503, 999}));
    case 2: return formatText("HTTP/1.1 206 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s", number, dice_.bytes(99));
    case 3: return "HTTP/1.1 206 OK\r\nX: " + std::string(static_cast<size_t>(dice_.below(200000)), 'x');
    default:
      return formatText("HTTP/1.1 302 Found\r\nLocation: http://%s:%u/\r\n\r\n", testnet::ownIpText(220), number);
  }
}

std::string Garbage::fromImpostor(uint64_t engineId) {
  const auto send = [this](auto message) {
    message.fromPeerId = anyPeerId();
    return spoil(message);
  };
  switch (dice_.below(6)) {
    case 0: {
      PtlPunchNodeReq punch;
      punch.toPeerId = engineId;
      punch.localIp = punch.natIp = deadIp();
      punch.localPort = punch.natPort = dice_.extreme<uint16_t>();
      punch.senderNodeType = dice_.extreme<uint8_t>();
      return send(punch);
    }
    case 1: {
      PtlPunchNodeRsp answer;
      answer.toPeerId = engineId;
      answer.isPermit = dice_.extreme<uint8_t>();
      answer.senderNodeType = dice_.extreme<uint8_t>();
      return send(answer);
    }
    case 2: {
      PeerPingReq ping;
      ping.totalSentPkt = dice_.extreme<uint32_t>();
      ping.wanUploadUsableSubstreamNum = dice_.extreme<uint16_t>();
      return send(ping);
    }
    case 3: {
      PeerPingReq2 ping;
      ping.totalSentPkt = dice_.extreme<uint32_t>();
      ping.resourceRanges = {{dice_.pick(res_ids_), dice_.extreme<uint64_t>(), dice_.extreme<uint64_t>()}};
      return send(ping);
    }
    case 4: {
      PeerPingRsp answer;
      answer.echoedStamp = dice_.extreme<uint32_t>();
      answer.sent = dice_.extreme<uint32_t>();
      answer.received = dice_.extreme<uint32_t>();
      return send(answer);
    }
    default: return send(PeerLeaveNetwork());
  }
}

std::string Garbage::fromForger() {
  // Transfers count from 1, so small numbers meet running ones soon after each initialisation.
  const auto transfer = static_cast<uint32_t>(dice_.below(dice_.pick<uint64_t>({30, 3000})));
  if (dice_.oneIn(3)) {
    PeerRangeRsp answer;
    answer.fromPeerId = anyPeerId();
    answer.p2pTaskId = transfer;
    answer.resId = dice_.pick(res_ids_);
    answer.result = static_cast<RangeResult>(dice_.extreme<uint8_t>());
    return spoil(answer);
  }
  const std::string payload(1024, '!');
  PeerPacketDataV2 packet;
  packet.p2pTaskId = transfer;
  packet.offset = dice_.oneIn(4) ? dice_.extreme<uint64_t>() : dice_.below(128) * payload.size();
  packet.payload = payload;
  return spoil(packet);
}

}  // namespace soak
