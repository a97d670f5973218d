#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/average_calculator.h"
#include "base/sock_addr.h"
#include "protocol/command.h"

namespace kelt_pcdn::main_access {

enum class PeerNodeType : uint8_t {
  kPcdn = 0,  // a dedicated edge node, also called an FCE node
  kP2p = 1,   // another client
};

// "pcdn", "p2p", or "unknown" for whatever else a peer claims to be.
const char* nodeTypeName(PeerNodeType type);

// Byte ranges of one resource, from start to end.
using RangeMap = std::map<uint64_t, uint64_t>;

// Of the packets that a node sent between two of its pings, how many arrived here.
struct PingSample {
  uint32_t sent = 0;
  uint32_t recv = 0;

  // Fewer than one arrival in a thousand says that the counters are out of step, not that the path is bad.
  bool isPlausible() const { return sent != 0 && uint64_t{recv} * 1000 >= sent; }
};

// A ping of ours that has no answer yet. Its stamp is drawn from the strong source: a peer only echoes it, so an
// answer that carries it comes from one who received the ping.
struct AwaitedPing {
  uint32_t stamp = 0;
  uint32_t sentAt = 0;
};

// Whether a node also receives at an address from which it spoke, other than the one that we send to: a ping sent
// there, which only a receiver there can answer.
struct AddressCheck {
  common::SockAddr candidate;
  uint32_t stamp = 0;
  uint32_t sentAt = 0;
  uint32_t waitMs = 0;  // for the answers of both addresses
  bool answered = false;
};

// What is known of one remote node. The node tables, channels and events share these records, on "pcdn_main".
struct PeerNodeInfo {
  static constexpr uint16_t kCapabilityBasic = 1;  // bits of capabilityFlags
  static constexpr uint16_t kCapabilityHttp = 2;
  static constexpr uint64_t kProtocolHttp = 1;  // bit of protocolType
  static constexpr uint32_t kAssumedRttMs = 200;
  static constexpr uint32_t kRttWindow = 10;
  static constexpr uint32_t kLossWindow = 20;
  static constexpr size_t kAwaitedPings = 8;  // at the default interval, 24 s: far beyond the longest round trip kept

  PeerNodeInfo() = default;
  PeerNodeInfo(const PeerNodeInfo&) = default;
  PeerNodeInfo& operator=(const PeerNodeInfo&) = default;
  virtual ~PeerNodeInfo() = default;

  const char* nodeTypeName() const { return main_access::nodeTypeName(nodeType); }
  std::string ToString() const;

  // Where datagrams for this node go: to its IPv6 address when both ends have IPv6, else by `useWan`.
  const common::SockAddr& address(bool ipv6Usable, bool useWan) const;
  const common::SockAddr& address(bool ipv6Usable) const { return address(ipv6Usable, isWan); }
  // Whether `source` is one of the node's hosts. Ports are not compared, because a NAT may change them. Private
  // addresses repeat in every home, so its LAN address counts only for a node behind our own NAT: one whose public
  // IP is `ownPublicIp`.
  bool isAt(const common::SockAddr& source, uint32_t ownPublicIp) const;
  // Whether `source` is one of the node's addresses, port and all; the same rule holds for the LAN address.
  bool isExactlyAt(const common::SockAddr& source, uint32_t ownPublicIp) const;
  bool sharesOurNat(uint32_t ownPublicIp) const;
  // Replaces the IPv4 address that isWan selects. A zero address or port is ignored.
  void UpdateAddr(uint32_t ip, uint16_t port);
  // The same for the source of a datagram, except that an IPv6 source replaces ipv6Addr.
  void UpdateAddr(const common::SockAddr& source);

  // A start that is already known keeps its end.
  void AddResRange(const std::string& resId, const RangeMap& ranges);

  void UpdatePeerProtocolType(uint64_t bits);
  bool hasProtocol(uint64_t mask) const { return (protocolType & mask) == mask; }

  // The two ends compare these counts to measure loss. Punch messages are left out: a NAT is expected to drop some.
  void countSentMsg(vex_vp2p::Command command);
  void UpdateInteract(vex_vp2p::Command command, uint32_t now, uint64_t count);
  // Takes the node's running total of sent packets. Gives zeros when the report yields no sample.
  PingSample RecordPingReport(uint32_t reportedTotal, uint32_t now);
  // Draws the stamp of a ping that we send it, and awaits its answer; only the latest few are awaited.
  uint32_t notePingSent(uint32_t now);
  // When the ping was sent, once, for the stamp of a ping that we sent and that had no answer yet. An answer carries
  // the stamp back and nothing else of ours, so this is all that tells a copy or an invention from the answer.
  std::optional<uint32_t> takePingAnswer(uint32_t echoedStamp);

  uint32_t averageRtt() const { return rttStat.average(kAssumedRttMs); }
  // Lower is better: see peer_score.h.
  uint32_t score() const;
  // A tie goes either way, so that equal peers share the load.
  bool IsBetter(const PeerNodeInfo& other) const;

  PeerNodeType nodeType = PeerNodeType::kPcdn;
  uint64_t peerId = 0;
  common::SockAddr wanAddr;
  common::SockAddr ipv6Addr;
  std::vector<common::SockAddr> httpEndpoints;
  common::SockAddr lanAddr;
  common::SockAddr stunAddr;  // the server that can ask the node to call us back
  bool isWan = true;          // reached through wanAddr, not lanAddr
  uint16_t capabilityFlags = 0;

  uint32_t punchStartTime = 0;  // times are 0 until the event first happens
  uint32_t lastPunchTime = 0;
  uint32_t punchTimes = 0;
  uint32_t lastPingTime = 0;
  uint32_t lastRecvTime = 0;
  uint32_t sentMsgCount = 0;
  uint32_t lastReportedSent = 0;
  uint32_t recvSinceReport = 0;
  std::vector<AwaitedPing> awaitedPings;  // oldest first
  // When the address that we send to last answered a ping of ours, or pinged us; 0 while it never did.
  uint32_t heardAtAddress = 0;
  std::optional<AddressCheck> addressCheck;

  uint32_t upSubStreamNum = 0;  // transfers that the node offers us
  uint32_t natType = 0;
  std::map<std::string, RangeMap> resRanges;  // by resource id
  std::map<std::string, std::string> extInfo;
  std::string httpKey = "http";  // keys of extInfo that list endpoints
  std::string httpsKey = "https";
  std::string quicKey = "quic";

  AverageCalculator rttStat{kRttWindow};
  AverageCalculator sentStat{kLossWindow};
  AverageCalculator recvStat{kLossWindow};
  uint64_t protocolType = 0;
};

using PeerNodePtr = std::shared_ptr<PeerNodeInfo>;

// Reads "ip:port;ip:port", skipping the items that are not usable.
std::vector<common::SockAddr> parseHttpEndpoints(std::string_view text);

}  // namespace kelt_pcdn::main_access
