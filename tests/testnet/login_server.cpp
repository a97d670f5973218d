#include "testnet/login_server.h"

namespace testnet {

using namespace vex_vp2p;

LoginServer::LoginServer(uint32_t ip, Knobs knobs)
    : knobs_(std::move(knobs)),
      tcp_(ip, {11762, 21762, 31762, 41762, 51762, 61762}, std::bind_front(&LoginServer::onFrame, this)) {}

void LoginServer::adjust(const std::function<void(Knobs&)>& change) {
  tcp_.call([&] { change(knobs_); });
}

void LoginServer::onFrame(ConnectionId id, const EasyPackage& frame) {
  if (const auto login = decodeAs<PeerLoginReq>(frame)) {
    PeerLoginRsp answer;
    answer.result = knobs_.loginResult;
    answer.token = tokenOf(login->peerId);
    answer.isp = knobs_.isp;
    answer.province = knobs_.province;
    answer.trackers = knobs_.trackers;
    answer.stunServers = knobs_.stunServers;
    tcp_.send(id, answer);
  } else if (const auto trackerQuery = decodeAs<TrackerQueryReq>(frame)) {
    TrackerQueryRsp answer;
    answer.result = resultFor(trackerQuery->identity);
    answer.trackers = knobs_.trackers;
    tcp_.send(id, answer);
  } else if (const auto stunQuery = decodeAs<StunQueryReq>(frame)) {
    StunQueryRsp answer;
    answer.result = resultFor(stunQuery->identity);
    answer.stunServers = knobs_.stunServers;
    tcp_.send(id, answer);
  }
}

int32_t LoginServer::resultFor(const PeerIdent& identity) const {
  return isGenuine(identity) ? knobs_.queryResult : kBadToken;
}

}  // namespace testnet
