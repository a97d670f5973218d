/*
 * Logs engines in, answers their heartbeats and peer queries, and pushes configuration keys to
 * them. engines_ holds the connections that have logged in; an entry goes when its connection
 * closes or its engine exits. Frame handlers and outside callers share the knobs, keys and
 * engines, and the latter reach them through tcp_.call.
 */
#include "testnet/tracker.h"

#include <algorithm>

#include "testnet/login_server.h"
#include "testnet/resource.h"

namespace testnet {

using namespace vex_vp2p;
using namespace kelt::pcdn;

PeerRecordV2 Tracker::recordOf(uint64_t peerId, const common::SockAddr& address, const common::SockAddr& stunServer) {
  constexpr uint8_t kFullCone = 9;
  PeerRecordV2 record;
  record.peerId = peerId;
  // The two addresses are equal, which describes a node with no translation in between.
  record.localIp = record.natIp = address.ipv4();
  record.localPort = record.natPort = address.getPort();
  record.natType = kFullCone;
  record.stunIp = stunServer.ipv4();
  record.stunPort = stunServer.getPort();
  record.wanSubstreamNum = 100;
  record.ranges = {{0, 0}};
  return record;
}

Tracker::Tracker(uint32_t ip, Keys keys)
    : keys_(std::move(keys)),
      tcp_(ip, {0, 0}, std::bind_front(&Tracker::onFrame, this), [this](ConnectionId id) { engines_.erase(id); }) {}

void Tracker::adjust(const std::function<void(Knobs&)>& change) {
  tcp_.call([&] { change(knobs_); });
}

void Tracker::push(const Keys& keys) {
  tcp_.call([&] {
    // Kept for engines that log in later; those already here get just the keys of this push.
    for (const auto& [key, value] : keys) keys_[key] = value;
    for (auto& [id, engine] : engines_) {
      sendKeys(id, keys);
      // Set, not added: a heartbeat sent before the keys arrived lowers it to 1, and the next one
      // to 0.
      engine.heartbeatsOwed = 2;  // One may already be on its way.
    }
  });
}

size_t Tracker::readyEngines() const {
  return tcp_.call([this] {
    const auto isReady = [](const auto& entry) {
      return entry.second.heartbeatsOwed == 0 && entry.second.hasPublicAddress;
    };
    return static_cast<size_t>(std::count_if(engines_.begin(), engines_.end(), isReady));
  });
}

void Tracker::onFrame(ConnectionId id, const EasyPackage& frame) {
  if (const auto login = decodeAs<TrackerLoginReq>(frame)) return onLogin(id, *login);
  // Nothing but a login is heeded from a connection without an entry, so the handlers below can
  // rely on one.
  if (!engines_.contains(id)) return;
  if (const auto heartbeat = decodeAs<PeerHeartBeatReq>(frame)) return onHeartbeat(id, *heartbeat);
  if (const auto query = decodeAs<PeerListQueryReqV2>(frame)) return onQuery(id, *query);
  if (decodeAs<PeerExitReq>(frame)) engines_.erase(id);
}

void Tracker::onLogin(ConnectionId id, const TrackerLoginReq& request) {
  TrackerLoginRsp answer;
  // A false identity outranks the loginResult knob.
  answer.result = LoginServer::isGenuine(request.identity) ? knobs_.loginResult : LoginServer::kBadToken;
  if (answer.result == 0) {
    // Clears the state of an earlier login on the same connection.
    engines_[id] = {};
    sendKeys(id, keys_);
  }
  tcp_.send(id, answer);
}

void Tracker::onHeartbeat(ConnectionId id, const PeerHeartBeatReq& request) {
  Engine& engine = engines_[id];
  if (engine.heartbeatsOwed > 0) --engine.heartbeatsOwed;
  // Follows the latest heartbeat, so an engine that reports port 0 again stops being ready.
  engine.hasPublicAddress = request.natPort != 0;

  PeerHeartBeatRsp answer;
  answer.echoedStamp = request.sendStamp;
  tcp_.send(id, answer);
}

void Tracker::onQuery(ConnectionId id, const PeerListQueryReqV2& request) {
  const auto name = request.extInfo.find("cache_key");
  // No answer at all, rather than an error result.
  if (!knobs_.answerQueries || name == request.extInfo.end()) return;

  PeerListQueryRspV2 answer;
  answer.querySeq = request.querySeq;
  answer.key = request.key;
  answer.resId = resourceId(request.identity.appId, name->second);
  answer.result = kUnknownFile;
  if (const auto file = knobs_.files.find(name->second); file != knobs_.files.end()) {
    const Listing& listing = file->second;
    answer.result = listing.result;
    answer.queryInterval = listing.queryIntervalMs;
    answer.fileSize = listing.size;
    for (const PeerRecordV2& peer : listing.peers) {
      // Listing order decides: with a need of 2, peers A, B, C, D and A excluded, B and C are
      // sent.
      if (answer.peers.size() < request.need && !request.exclude.contains(peer.peerId)) answer.peers.push_back(peer);
    }
  }
  tcp_.send(id, answer);
}

void Tracker::sendKeys(ConnectionId id, const Keys& keys) {
  if (keys.empty()) return;
  ConfigControlReq message;
  for (const auto& [key, value] : keys) message.configs[static_cast<uint32_t>(key)] = value;
  tcp_.send(id, message);
}

}  // namespace testnet
