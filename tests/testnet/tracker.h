#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/state/config_key.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/tracker_messages.h"
#include "testnet/tcp_server.h"

namespace testnet {

using kelt_pcdn::main_access::ConfigKey;
using Keys = std::map<ConfigKey, uint32_t>;

/// Keeps engines logged in, pushes configuration to them and lists peers. Any thread may call it.
class Tracker {
 public:
  /// What the tracker says about one file.
  struct Listing {
    uint64_t size = 0;
    std::vector<kelt::pcdn::PeerRecordV2> peers;  ///< A query gets as many as it needs of those it does not exclude.
    int32_t result = 0;
    uint32_t queryIntervalMs = 1000;
  };

  struct Knobs {
    std::map<std::string, Listing> files;  ///< By file name.
    int32_t loginResult = 0;
    bool answerQueries = true;
  };

  static constexpr int32_t kUnknownFile = -2001;

  /// A record that an engine accepts: a full-cone node with free sub-streams that holds the whole file.
  static kelt::pcdn::PeerRecordV2 recordOf(uint64_t peerId, const common::SockAddr& address,
                                           const common::SockAddr& stunServer);

  explicit Tracker(uint32_t ip, Keys keys = {});

  /// As a login server lists it.
  vex_vp2p::ServerAddrGroup group() const { return {tcp_.ip(), tcp_.ports()}; }

  void adjust(const std::function<void(Knobs&)>& change);
  /// To the engines that are logged in, and to every later one ahead of the answer to its login.
  void push(const Keys& keys);

  /// The engines whose heartbeats show that they know their public address and have applied every push.
  size_t readyEngines() const;

  /// Silence, restarts, hostile answers, and what was received.
  TcpServer& tcp() { return tcp_; }

 private:
  struct Engine {
    uint32_t heartbeatsOwed = 1;  // Nothing acknowledges a push, but heartbeats show that the stream was read.
    bool hasPublicAddress = false;
  };

  void onFrame(ConnectionId id, const vex_vp2p::EasyPackage& frame);
  void onLogin(ConnectionId id, const vex_vp2p::TrackerLoginReq& request);
  void onHeartbeat(ConnectionId id, const vex_vp2p::PeerHeartBeatReq& request);
  void onQuery(ConnectionId id, const kelt::pcdn::PeerListQueryReqV2& request);
  void sendKeys(ConnectionId id, const Keys& keys);

  Knobs knobs_;
  Keys keys_;
  std::map<ConnectionId, Engine> engines_;
  TcpServer tcp_;
};

}  // namespace testnet
