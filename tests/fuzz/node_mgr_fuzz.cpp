// Plays the peers of the node manager: edge nodes that the tracker lists and a client that punches us, which send
// what peers send, and a forger at another address, which sends anything in any order and knows every id. Whatever
// they do, nothing that the forger says changes what we hold of a peer that it is not, or draws an answer; no peer
// serves from the forger's host; the counts and limits hold; and a record lives only as long as its peer's state.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

class Play {
 public:
  Play(FuzzedDataProvider& input, const std::string& home) : input_(input), world_(home) {
    pushLimits();
    listEdges();
  }

  void step() {
    world_.sent.clear();
    const Counts before = counts();
    switch (input_.ConsumeIntegralInRange(0, 5)) {
      case 0: forge(); break;
      case 1:
      case 2: behave(); break;
      case 3: pass(input_.ConsumeIntegralInRange<uint32_t>(0, 4000)); break;
      case 4: listEdges(); break;
      default: pushLimits();
    }
    const Counts after = counts();
    require(after.active <= std::max(before.active, limit(ConfigKey::kMaxActivePunched)));
    require(after.passive <= std::max(before.passive, limit(ConfigKey::kMaxPassivePunched)));
  }

  void check() const {
    require(world_.table.IsPunchingFull() == (counts().active >= limit(ConfigKey::kMaxActivePunched)));
    require(world_.table.IsPunchedFull() == (counts().passive >= limit(ConfigKey::kMaxPassivePunched)));
    for (const uint64_t peerId : world_.channel->GetPeers()) {
      const PeerNodePtr node = world_.table.punchedNode(peerId);
      require(node && !node->isAt(kForger));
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
  size_t limit(ConfigKey key) const { return static_cast<size_t>(world_.config.GetConfig(key)); }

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
    const bool impostor = known ? !known->isAt(kForger) : world_.table.punchFailedPeers().contains(peerId);
    const auto before = world_.stateOf(peerId);
    const SockAddr from(kForger.ipv4(), input_.ConsumeBool() ? kForger.getPort() : anyPort());
    const uint32_t claimedIp =
        input_.ConsumeBool() ? SockAddr("198.51.100.1").ipv4() : input_.ConsumeIntegral<uint32_t>();
    send(peerId, from, claimedIp, anyKind());
    if (impostor) require(world_.stateOf(peerId) == before && world_.sent.empty());
  }

  // A peer says something from one of its own hosts, at its port or at another, as a NAT that re-maps would.
  void behave() {
    const uint64_t peerId = input_.ConsumeBool() ? input_.PickValueInArray(kEdges) : kClient;
    const SockAddr home = ChannelWorld::wanOf(peerId);
    const SockAddr from(home.ipv4(), input_.ConsumeBool() ? home.getPort() : anyPort());
    const auto kind = static_cast<uint8_t>(peerId == kClient ? PeerNodeType::kP2p : PeerNodeType::kPcdn);
    send(peerId, from, input_.ConsumeBool() ? from.ipv4() : SockAddr("10.0.0.9").ipv4(), kind);
  }

  void send(uint64_t peerId, const SockAddr& from, uint32_t claimedIp, uint8_t kind) {
    const uint64_t toPeerId = world_.self.getMyId() + (input_.ConsumeIntegralInRange(0, 15) == 0 ? 1 : 0);
    const uint32_t now = kelt_pcdn::nowMs();
    switch (input_.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        vex_vp2p::PtlPunchNodeReq punch;
        punch.fromPeerId = peerId;
        punch.toPeerId = toPeerId;
        punch.localIp = claimedIp;
        punch.localPort = input_.ConsumeIntegral<uint16_t>();
        punch.senderNodeType = kind;
        return world_.puncher.onPeerPunchReq(punch, from, now);
      }
      case 1:
      case 2: {
        vex_vp2p::PtlPunchNodeRsp answer;
        answer.fromPeerId = peerId;
        answer.toPeerId = toPeerId;
        answer.isPermit = input_.ConsumeBool() ? 1 : 0;
        answer.senderNodeType = kind;
        return world_.puncher.onPeerPunchRsp(answer, from, now);
      }
      case 3: {
        vex_vp2p::PeerPingReq ping;
        ping.fromPeerId = peerId;
        ping.totalSentPkt = input_.ConsumeIntegral<uint32_t>();
        ping.wanUploadUsableSubstreamNum = input_.ConsumeIntegral<uint16_t>();
        return world_.pinger.onFcePeerPingReq(ping, from, now);
      }
      case 4: {
        vex_vp2p::PeerPingReq2 ping;
        ping.fromPeerId = peerId;
        ping.totalSentPkt = input_.ConsumeIntegral<uint32_t>();
        ping.resourceRanges.push_back({"res", 0, input_.ConsumeIntegral<uint64_t>()});
        return world_.pinger.onP2pPeerPingReq(ping, from, now);
      }
      case 5: return answerPing(peerId, from, now);
      case 6: {
        vex_vp2p::PeerPingRsp2 answer;
        answer.fromPeerId = peerId;
        answer.echoedStamp = input_.ConsumeIntegral<uint32_t>();
        return world_.pinger.onP2pPeerPingRsp(answer, from, now);
      }
      default: {
        vex_vp2p::PeerLeaveNetwork notice;
        notice.fromPeerId = peerId;
        notice.reason = input_.ConsumeIntegral<uint8_t>();
        return world_.pinger.onPeerLeaveNetwork(notice, from, now);
      }
    }
  }

  // Echoes the stamp of a ping of ours, or any other. Only an awaited one may add a round trip, and only once.
  void answerPing(uint64_t peerId, const SockAddr& from, uint32_t now) {
    const PeerNodePtr node = world_.table.punchedNode(peerId);
    vex_vp2p::PeerPingRsp answer;
    answer.fromPeerId = peerId;
    answer.echoedStamp = input_.ConsumeIntegral<uint32_t>();
    if (node && !node->awaitedPings.empty() && input_.ConsumeBool()) answer.echoedStamp = node->awaitedPings.back();
    const bool awaited = node && std::ranges::find(node->awaitedPings, answer.echoedStamp) != node->awaitedPings.end();
    const uint64_t samples = node ? node->rttStat.getSum() + node->rttStat.size() : 0;
    world_.pinger.onFcePeerPingRsp(answer, from, now);
    if (node && node->rttStat.getSum() + node->rttStat.size() != samples) {
      require(awaited && std::ranges::find(node->awaitedPings, answer.echoedStamp) == node->awaitedPings.end());
    }
  }

  // In the order of the node manager's timers.
  void pass(uint32_t ms) {
    const uint32_t now = world_.after(ms);
    world_.puncher.CheckPeerPunch(now);
    world_.pinger.PingPunchedPeers(now);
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
