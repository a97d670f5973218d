// Plays the peers of the node manager: edge nodes that the tracker lists and a client that punches us, which send
// what peers send, from their own ports or others of their IPs; a neighbour at another port of an edge node's IP,
// which answers the checks that reach it; calls relayed by our server; and a forger at another address or at the LAN
// address that the tracker lists for the edge nodes, which sends anything in any order and knows every id. Whatever
// they do, nothing that the forger says changes what we hold of a peer that it is not, or draws more than a new peer's
// answer; no peer serves from the forger's host; an edge node is only ever where the tracker listed it or where a check
// was answered, and never moves while it answered where it was; a peer becomes confirmed only by answering a ping of
// ours from its address; the counts and limits hold; and a record lives only as long as its peer's state.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/time_stamp.h"
#include "engine/state/config_bounds.h"
#include "peer/node_world.h"

namespace {

using namespace kelt_pcdn::main_access;
using common::SockAddr;

void require(bool holds, unsigned line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "broken at line %u\n", line);
  std::abort();
}

// The identity's files, for as long as the process runs.
struct Home {
  Home() : path(std::filesystem::temp_directory_path() / "pcdn-fuzz-XXXXXX") {
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

constexpr uint64_t kEdges[] = {1, 2, 3};
constexpr uint64_t kClient = 4;
constexpr uint64_t kMadeUp[] = {100, 101};
const SockAddr kForger("192.0.2.66:4000");
// On our LAN, at the private address that the tracker lists for every edge node, which sits behind another NAT.
const SockAddr kLanStranger("10.0.0.9:7001");

class Play {
 public:
  Play(FuzzedDataProvider& input, const std::string& home) : input_(input), world_(home) {
    pushLimits();
    listEdges();
  }

  void step() {
    world_.sent.clear();
    const Counts before = counts();
    const auto confirmedBefore = confirmedPeers();
    const auto placesBefore = edgePlaces();
    answered_awaited_ = false;
    switch (input_.ConsumeIntegralInRange(0, 7)) {
      case 0: forge(); break;
      case 1:
      case 2: behave(); break;
      case 3: pass(input_.ConsumeIntegralInRange<uint32_t>(0, 4000)); break;
      case 4: listEdges(); break;
      case 5: pushLimits(); break;
      case 6: relayCall(); break;
      default: answerCheck();
    }
    const Counts after = counts();
    require(after.active <= std::max(before.active, limit(ConfigKey::kMaxActivePunched)));
    require(after.passive <= std::max(before.passive, limit(ConfigKey::kMaxPassivePunched)));
    // An edge node that we hold moves only to an address that answered a check.
    for (const auto& [peerId, place] : placesBefore) {
      const PeerNodePtr node = world_.table.knownNode(peerId);
      if (node != place.first || node->address(false) == place.second) continue;
      require(std::ranges::find(answered_, node->address(false)) != answered_.end());
    }
    // Only an answer to a ping of ours confirms a peer that we hold already.
    for (const auto& peer : confirmedPeers()) require(answered_awaited_ || !notConfirmed(confirmedBefore, peer));
  }

  void check() const {
    require(world_.table.IsPunchingFull() == (counts().active >= limit(ConfigKey::kMaxActivePunched)));
    require(world_.table.IsPunchedFull() == (counts().passive >= limit(ConfigKey::kMaxPassivePunched)));
    for (const uint64_t peerId : world_.channel->GetPeers()) {
      const PeerNodePtr node = world_.table.punchedNode(peerId);
      require(node && !world_.table.isAt(*node, kForger) && !world_.table.isAt(*node, kLanStranger));
    }
    for (const uint64_t peerId : {kEdges[0], kEdges[1], kEdges[2], kClient, kMadeUp[0], kMadeUp[1]}) {
      const bool inUse = world_.table.isPunched(peerId) || world_.table.punchingPeers().contains(peerId);
      require(inUse || !world_.hasRecord(peerId));
    }
    for (const auto& datagram : world_.sent) require(!datagram.to.isEmpty());
  }

 private:
  struct Counts {
    size_t active = 0;
    size_t passive = 0;
  };

  Counts counts() const {
    Counts counts;
    for (const auto& [peerId, state] : world_.table.punchedPeers()) ++(state.isActive ? counts.active : counts.passive);
    return counts;
  }
  // As the table reads it: within its bounds.
  std::map<uint64_t, std::pair<PeerNodePtr, SockAddr>> edgePlaces() const {
    std::map<uint64_t, std::pair<PeerNodePtr, SockAddr>> places;
    for (const uint64_t peerId : kEdges) {
      const PeerNodePtr node = world_.table.knownNode(peerId);
      if (node && node->nodeType == PeerNodeType::kPcdn) places[peerId] = {node, node->address(false)};
    }
    return places;
  }

  // The records of punched peers, and whether each is confirmed. A record made afresh, such as the one that the
  // tracker's listing puts in place of a stranger's, is another.
  std::vector<std::pair<PeerNodePtr, bool>> confirmedPeers() const {
    std::vector<std::pair<PeerNodePtr, bool>> peers;
    for (const auto& [peerId, state] : world_.table.punchedPeers()) {
      peers.emplace_back(world_.table.punchedNode(peerId), state.confirmed);
    }
    return peers;
  }
  static bool notConfirmed(const std::vector<std::pair<PeerNodePtr, bool>>& peers,
                           const std::pair<PeerNodePtr, bool>& now) {
    return now.second && std::ranges::find(peers, std::pair(now.first, false)) != peers.end();
  }

  size_t limit(ConfigKey key) const { return static_cast<size_t>(workableConfig(world_.config, key)); }

  uint64_t anyId() {
    switch (input_.ConsumeIntegralInRange(0, 2)) {
      case 0: return input_.PickValueInArray(kEdges);
      case 1: return input_.PickValueInArray(kMadeUp);
      default: return kClient;
    }
  }
  uint8_t anyKind() { return input_.ConsumeIntegralInRange<uint8_t>(0, 2); }
  // Of a source: the socket refuses to answer port 0 in any case.
  uint16_t anyPort() { return input_.ConsumeIntegralInRange<uint16_t>(1, UINT16_MAX); }

  // The forger names a peer. For one that we know at other hosts, or barred and at none, nothing may change and
  // nothing may be sent.
  void forge() {
    const uint64_t peerId = anyId();
    const PeerNodePtr known = world_.table.knownNode(peerId);
    const SockAddr& host = input_.ConsumeBool() ? kForger : kLanStranger;
    const SockAddr from(host.ipv4(), input_.ConsumeBool() ? host.getPort() : anyPort());
    const bool impostor = known ? !world_.table.isAt(*known, from) : world_.table.punchFailedPeers().contains(peerId);
    const auto before = world_.stateOf(peerId);
    const uint32_t claimedIp =
        input_.ConsumeBool() ? SockAddr("198.51.100.1").ipv4() : input_.ConsumeIntegral<uint32_t>();
    const bool asClient = known && known->nodeType == PeerNodeType::kP2p && world_.table.isPunched(peerId);
    const int sentKind = send(peerId, from, claimedIp, anyKind());
    if (!impostor) return;
    require(world_.stateOf(peerId) == before);
    // A client whose IP changed punches from a new host: it is answered as a new peer would be, and asked there
    // whether it is the client, and nothing else.
    const bool mayAnswer = asClient && sentKind == 0;
    for (const auto& datagram : world_.sent) {
      require(mayAnswer && datagram.to == from &&
              (datagram.command == vex_vp2p::Command::kPunchNodeRsp ||
               datagram.command == vex_vp2p::Command::kPeerPingReq2));
    }
  }

  // Our server relays a call: from a client, listed or made up, at its own host or the forger's.
  void relayCall() {
    PeerNodeInfo caller;
    caller.nodeType = PeerNodeType::kP2p;
    caller.peerId = input_.ConsumeBool() ? kClient : input_.PickValueInArray(kMadeUp);
    caller.wanAddr = input_.ConsumeBool() ? ChannelWorld::wanOf(caller.peerId) : kForger;
    world_.puncher.onSomeoneCallYou(caller, kelt_pcdn::nowMs());
  }

  // The address that a check asks about answers: the node itself behind a NAT that re-maps, or a neighbour behind
  // the same NAT. A node that answered where it was since the check began must stay there.
  void answerCheck() {
    const uint64_t peerId = input_.PickValueInArray(kEdges);
    const PeerNodePtr node = world_.table.punchedNode(peerId);
    if (!node || !node->addressCheck) return;
    const AddressCheck check = *node->addressCheck;
    const SockAddr was = node->address(false);
    const bool answeredWhereItWas =
        node->heardAtAddress != 0 && !kelt_pcdn::isTimeAfter(check.sentAt, node->heardAtAddress);
    vex_vp2p::PeerPingRsp answer;
    answer.fromPeerId = peerId;
    answer.echoedStamp = input_.ConsumeBool() ? check.stamp : input_.ConsumeIntegral<uint32_t>();
    if (answer.echoedStamp == check.stamp) answered_.push_back(check.candidate);
    world_.pinger.onFcePeerPingRsp(answer, check.candidate, kelt_pcdn::nowMs());
    if (node->address(false) != was) require(answer.echoedStamp == check.stamp && !answeredWhereItWas);
  }

  // A peer says something from one of its own hosts, at its port or at another, as a NAT that re-maps would; an edge
  // node may also send data for one of our transfers.
  void behave() {
    const uint64_t peerId = input_.ConsumeBool() ? input_.PickValueInArray(kEdges) : kClient;
    const SockAddr home = ChannelWorld::wanOf(peerId);
    const SockAddr from(home.ipv4(), input_.ConsumeBool() ? home.getPort() : anyPort());
    if (peerId != kClient && input_.ConsumeIntegralInRange(0, 3) == 0) {
      return world_.pinger.onTransferFromElsewhere(peerId, from, kelt_pcdn::nowMs());
    }
    const auto kind = static_cast<uint8_t>(peerId == kClient ? PeerNodeType::kP2p : PeerNodeType::kPcdn);
    send(peerId, from, input_.ConsumeBool() ? from.ipv4() : SockAddr("10.0.0.9").ipv4(), kind);
  }

  // Returns which kind of message went.
  int send(uint64_t peerId, const SockAddr& from, uint32_t claimedIp, uint8_t kind) {
    const uint64_t toPeerId = world_.self.getMyId() + (input_.ConsumeIntegralInRange(0, 15) == 0 ? 1 : 0);
    const uint32_t now = kelt_pcdn::nowMs();
    const int which = input_.ConsumeIntegralInRange(0, 7);
    switch (which) {
      case 0: {
        vex_vp2p::PtlPunchNodeReq punch;
        punch.fromPeerId = peerId;
        punch.toPeerId = toPeerId;
        punch.localIp = claimedIp;
        punch.localPort = input_.ConsumeIntegral<uint16_t>();
        punch.senderNodeType = kind;
        world_.puncher.onPeerPunchReq(punch, from, now);
        break;
      }
      case 1:
      case 2: {
        vex_vp2p::PtlPunchNodeRsp answer;
        answer.fromPeerId = peerId;
        answer.toPeerId = toPeerId;
        answer.isPermit = input_.ConsumeBool() ? 1 : 0;
        answer.senderNodeType = kind;
        world_.puncher.onPeerPunchRsp(answer, from, now);
        break;
      }
      case 3: {
        vex_vp2p::PeerPingReq ping;
        ping.fromPeerId = peerId;
        ping.totalSentPkt = input_.ConsumeIntegral<uint32_t>();
        ping.wanUploadUsableSubstreamNum = input_.ConsumeIntegral<uint16_t>();
        world_.pinger.onFcePeerPingReq(ping, from, now);
        break;
      }
      case 4: {
        vex_vp2p::PeerPingReq2 ping;
        ping.fromPeerId = peerId;
        ping.totalSentPkt = input_.ConsumeIntegral<uint32_t>();
        ping.resourceRanges.push_back({"res", 0, input_.ConsumeIntegral<uint64_t>()});
        world_.pinger.onP2pPeerPingReq(ping, from, now);
        break;
      }
      case 5: answerPing(peerId, from, now); break;
      case 6: {
        vex_vp2p::PeerPingRsp2 answer;
        answer.fromPeerId = peerId;
        answer.echoedStamp = input_.ConsumeIntegral<uint32_t>();
        world_.pinger.onP2pPeerPingRsp(answer, from, now);
        break;
      }
      default: {
        vex_vp2p::PeerLeaveNetwork notice;
        notice.fromPeerId = peerId;
        notice.reason = input_.ConsumeIntegral<uint8_t>();
        world_.pinger.onPeerLeaveNetwork(notice, from, now);
        break;
      }
    }
    return which;
  }

  // Echoes the stamp of a ping of ours, or any other. Only an awaited one may add a round trip, and only once.
  void answerPing(uint64_t peerId, const SockAddr& from, uint32_t now) {
    const PeerNodePtr node = world_.table.punchedNode(peerId);
    vex_vp2p::PeerPingRsp answer;
    answer.fromPeerId = peerId;
    answer.echoedStamp = input_.ConsumeIntegral<uint32_t>();
    if (node && !node->awaitedPings.empty() && input_.ConsumeBool()) {
      answer.echoedStamp = node->awaitedPings.back().stamp;
    }
    const bool awaited = node && std::ranges::find(node->awaitedPings, answer.echoedStamp, &AwaitedPing::stamp) !=
                                     node->awaitedPings.end();
    answered_awaited_ = awaited;
    const uint64_t samples = node ? node->rttStat.getSum() + node->rttStat.size() : 0;
    world_.pinger.onFcePeerPingRsp(answer, from, now);
    if (node && node->rttStat.getSum() + node->rttStat.size() != samples) {
      require(awaited && std::ranges::find(node->awaitedPings, answer.echoedStamp, &AwaitedPing::stamp) ==
                             node->awaitedPings.end());
    }
  }

  // In the order of the node manager's timers.
  void pass(uint32_t ms) {
    const uint32_t now = world_.after(ms);
    world_.puncher.CheckPeerPunch(now);
    std::vector<std::pair<uint64_t, SockAddr>> staying;  // answered where they were since their check began
    for (const uint64_t peerId : kEdges) {
      const PeerNodePtr node = world_.table.punchedNode(peerId);
      if (node && node->addressCheck && node->heardAtAddress != 0 &&
          !kelt_pcdn::isTimeAfter(node->addressCheck->sentAt, node->heardAtAddress)) {
        staying.emplace_back(peerId, node->address(false));
      }
    }
    world_.pinger.PingPunchedPeers(now);
    world_.pinger.FollowAddressChecks(now);
    for (const auto& [peerId, at] : staying) {
      if (const PeerNodePtr node = world_.table.punchedNode(peerId)) require(node->address(false) == at);
    }
    world_.pinger.CheckPeerTimeout(now);
    world_.table.CheckClearPunchFailedPeerNode(now);
  }

  void listEdges() {
    auto answer = ChannelWorld::answerOf(0);
    for (const uint64_t peerId : kEdges) {
      if (!input_.ConsumeBool()) continue;
      PeerNodeInfo node = ChannelWorld::listed(peerId);
      if (input_.ConsumeBool()) node.capabilityFlags = PeerNodeInfo::kCapabilityHttp;
      answer.peers.push_back(node);
    }
    world_.intake.takePeers(answer, kelt_pcdn::nowMs());
  }

  void pushLimits() {
    world_.push(ConfigKey::kMaxActivePunched, input_.ConsumeIntegralInRange(0, 4));
    world_.push(ConfigKey::kMaxPassivePunched, input_.ConsumeIntegralInRange(0, 4));
  }

  FuzzedDataProvider& input_;
  NodeWorld world_;
  std::vector<SockAddr> answered_;  // candidates that answered a check
  bool answered_awaited_ = false;   // in this step, an answer echoed a ping of ours
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Home home;
  FuzzedDataProvider input(data, size);
  Play play(input, home.path);
  play.check();
  while (input.remaining_bytes() > 0) {
    play.step();
    play.check();
  }
  return 0;
}
