#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/time_stamp.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/nodes/hole_puncher.h"
#include "peer/nodes/peer_finder.h"
#include "peer/nodes/resource_reaper.h"
#include "peer/servers/peer_list_query_rsp.h"
#include "stats/stats_registry.h"

// What the tests of the node manager's parts and its fuzz target stand on. Nothing here needs a test framework.
namespace kelt_pcdn::main_access {

using common::SockAddr;

// The channels and all that they need. No thread runs, and time passes only when the owner says so.
class ChannelWorld {
 public:
  static constexpr uint32_t kAppId = 77;

  // The identity keeps its files in `identityDir`.
  explicit ChannelWorld(const std::string& identityDir) : self(identityDir) {
    switches.sigKeyPushed.connect(&channels, &ResChannelMgr::onConfigChanged);
    push(ConfigKey::kServerPeerSwitch, 1);
  }

  void push(ConfigKey key, int32_t value) { switches.applyPushedKey(key, value); }
  uint32_t after(uint32_t ms) {
    clock.advance(ms);
    return nowMs();
  }
  uint64_t counter(GlobalStat key) { return stats.current().counter(key); }
  uint64_t counter(TaskStat key) { return stats.current().counter(key); }

  ResChannelMgr::ChannelPtr openChannel(const std::string& resId) {
    channels.GenResChannel({resId, "file", kAppId, "http://origin/file"});
    stats.current().onTaskAdd(resId);
    return channels.GetResChannel(resId);
  }

  static SockAddr wanOf(uint64_t peerId) { return SockAddr("198.51.100." + std::to_string(peerId) + ":7000"); }

  // An edge node behind a NAT, as the tracker lists it.
  static PeerNodeInfo listed(uint64_t peerId, const std::string& resId = "res") {
    PeerNodeInfo node;
    node.peerId = peerId;
    node.wanAddr = wanOf(peerId);
    node.lanAddr = SockAddr("10.0.0.9:7001");
    node.stunAddr = SockAddr("203.0.113.1:3478");
    node.upSubStreamNum = 4;
    node.resRanges[resId] = {{0, 0}};
    return node;
  }

  static PCDNPeerListQueryRsp answerOf(int32_t code, uint64_t fileSize = 1000, const std::string& resId = "res") {
    PCDNPeerListQueryRsp answer;
    answer.retCode = static_cast<TrackerResult>(code);
    answer.resId = resId;
    answer.fileSize = fileSize;
    return answer;
  }

  struct Identity : SdkInfo {
    explicit Identity(const std::string& dir) {
      SdkInitParam param;
      param.appId = kAppId;
      param.logDir = dir;
      param.curNetState = PcdnNetworkState::kWifi;
      init(param);
    }
  };

  // Four seconds before the stamps wrap, so that most users cross that.
  struct Clock : platform::ManualClock {
    Clock() : ManualClock(Mode::kFrozen) { advanceToStamp(0xFFFFF000); }
  };

  Clock clock;
  Identity self;
  ConfigMgr switches{self};
  const ServerConfig& config = switches.getServerConfig();
  StatsRegistry stats{config, self};
  std::shared_ptr<common::WorkThread> thread = std::make_shared<common::WorkThread>("test");
  uint32_t realLinks = 0;
  ResChannelMgr channels{thread, config, stats, [this](PeerNodeType) { return realLinks; }};
};

// The parts of the node manager, with a list of datagrams in place of the socket.
class NodeWorld : public ChannelWorld {
 public:
  struct Datagram {
    vex_vp2p::Command command;
    std::string frame;
    bool scrambled;
    SockAddr to;
  };

  template <typename Message>
  struct Sent : Message {
    bool decoded = false;
    bool scrambled = false;
    SockAddr to;
  };

  explicit NodeWorld(const std::string& identityDir) : ChannelWorld(identityDir) { events.Connect(&listener); }

  // Removes the messages of one type from what was sent.
  template <typename Message>
  std::vector<Sent<Message>> take() {
    std::vector<Sent<Message>> taken;
    std::erase_if(sent, [&](const Datagram& datagram) {
      if (datagram.command != Message::kCmd) return false;
      auto& message = taken.emplace_back();
      message.decoded = message.decode(datagram.frame) == vex_vp2p::CodecResult::kOk;
      message.scrambled = datagram.scrambled;
      message.to = datagram.to;
      return true;
    });
    return taken;
  }

  PeerNodePtr punching(uint64_t peerId, const std::string& resId = "res") {
    auto node = std::make_shared<PeerNodeInfo>(listed(peerId, resId));
    table.startPunching(node);
    return node;
  }

  PeerNodePtr punched(uint64_t peerId, const std::string& resId = "res") {
    auto node = std::make_shared<PeerNodeInfo>(listed(peerId, resId));
    table.AddPunchedPeer(node, /*isActive=*/true, nowMs());
    return node;
  }

  bool hasRecord(uint64_t peerId) const { return recordOf(peerId) != nullptr; }
  PeerNodePtr recordOf(uint64_t peerId) const {
    const PeerNodePtr edge = channels.GetPeerNode(peerId, PeerNodeType::kPcdn);
    return edge ? edge : channels.GetPeerNode(peerId, PeerNodeType::kP2p);
  }

  // All that we hold of one peer, so that a change shows.
  struct PeerState {
    bool punching = false;
    bool punched = false;
    bool active = false;
    bool confirmed = false;
    bool failed = false;
    bool listedInChannel = false;
    bool hasRecord = false;
    SockAddr wanAddr, lanAddr, ipv6Addr;
    bool isWan = false;
    uint32_t punchTimes = 0, lastRecvTime = 0, recvSinceReport = 0, lastReportedSent = 0, upSubStreamNum = 0;
    uint64_t rttSamples = 0, rttSum = 0, sentSum = 0, recvSum = 0;

    bool operator==(const PeerState&) const = default;
  };

  PeerState stateOf(uint64_t peerId) const {
    PeerState state;
    const auto punchedEntry = table.punchedPeers().find(peerId);
    state.punched = punchedEntry != table.punchedPeers().end();
    state.active = state.punched && punchedEntry->second.isActive;
    state.confirmed = state.punched && punchedEntry->second.confirmed;
    state.punching = table.punchingPeers().contains(peerId);
    state.failed = table.punchFailedPeers().contains(peerId);
    state.listedInChannel = channel->GetPeers().contains(peerId);
    if (const PeerNodePtr node = recordOf(peerId)) {
      state.hasRecord = true;
      state.wanAddr = node->wanAddr;
      state.lanAddr = node->lanAddr;
      state.ipv6Addr = node->ipv6Addr;
      state.isWan = node->isWan;
      state.punchTimes = node->punchTimes;
      state.lastRecvTime = node->lastRecvTime;
      state.recvSinceReport = node->recvSinceReport;
      state.lastReportedSent = node->lastReportedSent;
      state.upSubStreamNum = node->upSubStreamNum;
      state.rttSamples = node->rttStat.size();
      state.rttSum = node->rttStat.getSum();
      state.sentSum = node->sentStat.getSum();
      state.recvSum = node->recvStat.getSum();
    }
    return state;
  }

  const ResChannelMgr::ChannelPtr channel = openChannel("res");
  std::vector<Datagram> sent;
  const NodeContext context{config, switches, self, stats, channels};
  EventSender events;
  EventHandler listener;
  PeerTable table{context};
  QueryCallbacks callbacks;
  NodeSender sender{context, [this](vex_vp2p::BaseMsg& message, bool scramble, const SockAddr& to) {
                      sent.push_back({message.getCmd(), std::string(message.toWire(false)), scramble, to});
                      return true;
                    }};
  PeerPinger pinger{context, table, sender, events};
  HolePuncher puncher{context, table, sender, pinger};
  PeerIntake intake{context, table, pinger};
  ResourceReaper reaper{context, table, sender, callbacks, events};
  PeerFinder finder{context, table, intake, callbacks, events, thread};
};

}  // namespace kelt_pcdn::main_access
