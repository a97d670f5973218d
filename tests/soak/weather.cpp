#include "soak/weather.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "peer/tracker_result.h"

namespace soak {
namespace {

using kelt_pcdn::formatText;
using kelt_pcdn::main_access::TrackerResult;
using std::chrono::milliseconds;
using testnet::ConfigKey;
using testnet::EdgeKnobs;
using testnet::Tracker;

constexpr size_t kEdgeNodes = 4;
constexpr uint64_t kLargestVerifiedFile = 1 << 20;

// Paced, so that the run leaves a sanitized engine and the machine some air.
constexpr EdgeKnobs kHealthyEdge = {.bytesPerSecond = 5 << 20, .pingIntervalMs = 300, .probeRounds = 2};

// The defaults, with the long periods shortened so that a calm is soon over, and with windows that wrap sooner.
const testnet::Keys& saneKeys() {
  static const testnet::Keys keys = [] {
    testnet::Keys sane = {
        {ConfigKey::kServerPeerSwitch, 1},    {ConfigKey::kTrackerHeartbeatSec, 1},
        {ConfigKey::kLoginQueryPeriodSec, 1}, {ConfigKey::kForbidQueryMs, 1000},
        {ConfigKey::kStunPingPeriodSec, 1},   {ConfigKey::kNoDataTimeoutMs, 3000},
        {ConfigKey::kNoDataTimeoutTicks, 40}, {ConfigKey::kPunchFailedKeepSec, 1},
        {ConfigKey::kChannelIdleSec, 2},      {ConfigKey::kEdgeQueryIntervalMs, 1000},
        {ConfigKey::kReportPeriodSec, 2},     {ConfigKey::kFlowSamplePerMille, 200},
        {ConfigKey::kBudgetMinCycleSec, 1},   {ConfigKey::kBudgetLongCycleSec, 2},
        {ConfigKey::kMinCacheLenKiB, 1024},   {ConfigKey::kCacheAlignBytes, 1 << 20},
    };
#define PCDN_SANE_KEY(name, number, value) sane.try_emplace(ConfigKey::name, value);
    PCDN_CONFIG_KEYS(PCDN_SANE_KEY)
#undef PCDN_SANE_KEY
    return sane;
  }();
  return keys;
}

// An engine that loses its tracker while one of these is huge waits, as told, and never hears of a better value.
bool leadsBackToTracker(ConfigKey key) {
  return key == ConfigKey::kLoginQueryPeriodSec || key == ConfigKey::kForbidQueryMs ||
         key == ConfigKey::kTrackerHeartbeatSec;
}

std::vector<uint64_t> peerIdsOf(testnet::TestNetwork& network) {
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < network.edgeCount(); ++i) ids.push_back(network.edge(i).peerId());
  return ids;
}

std::vector<std::string> resIdsOf(const testnet::TestNetwork& network) {
  std::vector<std::string> ids;
  for (const File& file : kFiles) ids.push_back(network.resId(file.name));
  return ids;
}

}  // namespace

const Weather::Trouble Weather::kTroubles[] = {
    {"loss", &Weather::spoilPath},
    {"dying-peers", &Weather::killPeer},
    {"bad-peers", &Weather::makePeerMisbehave},
    {"bad-listings", &Weather::spoilListing},
    {"false-sizes", &Weather::slander},
    {"login-and-tracker", &Weather::disturbServers, 6, true},
    {"stun-and-stats", &Weather::disturbSideServers},
    {"origin", &Weather::disturbOrigin},
    {"tcp-garbage", &Weather::garbleServerLinks, 6, true},
    {"udp-garbage", &Weather::garbleDatagrams},
    {"keys", &Weather::pushExtremeKeys, 2},
};

Weather::Weather(Dice dice, const std::string& directory)
    : forecast_(dice),
      dice_(forecast_.split()),
      network_({.edgeNodes = kEdgeNodes, .keys = saneKeys(), .directory = directory}),
      garbage_(dice_.split(), peerIdsOf(network_), resIdsOf(network_)),
      impostor_({common::SockAddr(testnet::ownIp(200), 0)}),
      forger_({common::SockAddr(testnet::ownIp(201), 0)}) {
  for (size_t i = 0; i < kEdgeNodes; ++i) network_.edge(i).setKnobs(kHealthyEdge);
  for (const File& file : kFiles) serve(file);
  serve(kSlanderedFile);
  network_.applyEnvironment();
  setenv("PCDN_VERIFY_BASE_URL", network_.origin().url().c_str(), 1);
}

void Weather::serve(const File& file) {
  network_.addResource(file.name, file.size);
  if (file.size > kLargestVerifiedFile) return;
  network_.origin().addDocument(file.name + ".verify", testnet::verifyListOf(file.name, file.size));
}

File Weather::publish() {
  const File file{formatText("news-%u.bin", ++published_), 200000};
  serve(file);
  return file;
}

void Weather::tidy() {
  network_.origin().restart();
  network_.stats().forgetReports();
}

// The storm

std::string Weather::brew() {
  dice_ = forecast_.split();
  troubles_.clear();
  std::string names;
  for (const Trouble& trouble : kTroubles) {
    if (!dice_.oneIn(trouble.oneStormIn)) continue;
    troubles_.push_back(trouble);
    names += formatText(" %s", trouble.name);
  }

  const bool trackerAtRisk = std::any_of(troubles_.begin(), troubles_.end(), std::mem_fn(&Trouble::cutsTrackerOff));
  keys_at_risk_.clear();
  for (const auto& [key, value] : saneKeys()) {
    if (!trackerAtRisk || !leadsBackToTracker(key)) keys_at_risk_.push_back(key);
  }
  return names;
}

void Weather::rage(Clock::time_point until) {
  while (Clock::now() < until) {
    if (!troubles_.empty()) (this->*dice_.pick(troubles_).strike)();
    std::this_thread::sleep_for(milliseconds(dice_.below(200)));
    mendUntil(Clock::now());
  }
  mendUntil(Clock::time_point::max());
}

void Weather::mendLater(std::function<void()> mend) {
  const milliseconds delay(dice_.below(dice_.pick<uint64_t>({300, 300, 3000, 3000, 10000})));
  mends_.emplace(Clock::now() + delay, std::move(mend));
}

void Weather::mendUntil(Clock::time_point time) {
  while (!mends_.empty() && mends_.begin()->first <= time) mends_.extract(mends_.begin()).mapped()();
}

// Peers

testnet::EdgeNode& Weather::edgeToHarm() {
  testnet::EdgeNode& node = anyEdge();
  mendLater([&node] { node.setKnobs(kHealthyEdge); });
  return node;
}

void Weather::spoilPath() {
  edgeToHarm().adjust([this](EdgeKnobs& knobs) {
    knobs.loss = dice_.pick({0.0, 0.01, 0.05, 0.2, 0.6});
    knobs.reorder = dice_.pick({0.0, 0.1, 0.5});
    knobs.duplicate = dice_.pick({0.0, 0.1, 1.0});
    knobs.delayMs = dice_.pick({0U, 5U, 50U, 900U});
  });
}

void Weather::killPeer() {
  if (dice_.oneIn(4)) return anyEdge().leave();
  edgeToHarm().adjust([](EdgeKnobs& knobs) { knobs.silent = true; });
}

void Weather::makePeerMisbehave() {
  edgeToHarm().adjust([this](EdgeKnobs& knobs) {
    switch (dice_.below(6)) {
      case 0: knobs.refusal = static_cast<uint8_t>(dice_.between(1, 6)); break;
      case 1: knobs.refusePunch = true; break;
      case 2: knobs.withholdData = true; break;
      case 3: knobs.freeSubStreams = dice_.extreme<uint16_t>(); break;
      case 4: knobs.scramble = false; break;
      default: knobs.hostile = true;
    }
  });
}

// What the tracker says

void Weather::spoilListing() {
  const File& file = dice_.pick(kFiles);
  network_.tracker().adjust([&](Tracker::Knobs& knobs) {
    Tracker::Listing& listing = knobs.files[file.name];
    listing.queryIntervalMs = dice_.extreme<uint32_t>();
    if (dice_.oneIn(3)) {
      listing.result = static_cast<int32_t>(dice_.pick(
          {TrackerResult::kBusy, TrackerResult::kNoPeer, TrackerResult::kForbidden, TrackerResult::kQualifiedOk}));
    }
    for (uint64_t count = dice_.below(8); count > 0; --count) {
      const common::SockAddr nowhere(garbage_.deadIp(), 9);
      listing.peers.insert(listing.peers.begin(),
                           Tracker::recordOf(dice_.below(UINT64_MAX), nowhere, network_.stun().address()));
    }
  });
  mendLater([this, &file] { network_.addResource(file.name, file.size); });
}

void Weather::slander() {
  const auto size = dice_.extreme<uint64_t>();
  if (dice_.oneIn(2)) {
    network_.tracker().adjust([&](Tracker::Knobs& knobs) { knobs.files[kSlanderedFile.name].size = size; });
  } else {
    network_.origin().addResource(kSlanderedFile.name, size);
  }
  mendLater([this] { network_.addResource(kSlanderedFile.name, kSlanderedFile.size); });
}

// One key among many rarely matters, and many together stop everything: draw both.
void Weather::pushExtremeKeys() {
  testnet::Keys extreme;
  testnet::Keys sane;
  for (uint64_t count = dice_.pick<uint64_t>({1, 3, 3, 10, 40}); count > 0; --count) {
    const ConfigKey key = dice_.pick(keys_at_risk_);
    extreme[key] = dice_.extreme<uint32_t>();
    sane[key] = saneKeys().at(key);
  }
  network_.tracker().push(extreme);
  mendLater([this, sane] { network_.tracker().push(sane); });
}

// Servers

void Weather::disturb(testnet::TcpServer& server) {
  switch (dice_.below(3)) {
    case 0: return server.closeAll();
    case 1: server.setSilent(true); break;
    default: server.stop();
  }
  mendLater([&server] {
    server.setSilent(false);
    server.restart();
  });
}

void Weather::disturbServers() {
  if (!dice_.oneIn(4)) return disturb(dice_.oneIn(2) ? network_.login().tcp() : network_.tracker().tcp());
  const auto answerWith = [this](int32_t result) {
    network_.login().adjust(
        [=](testnet::LoginServer::Knobs& knobs) { knobs.loginResult = knobs.queryResult = result; });
  };
  constexpr int32_t kQueriesForbidden = -1006;
  answerWith(dice_.pick({testnet::LoginServer::kBadToken, kQueriesForbidden}));
  mendLater([=] { answerWith(0); });
}

void Weather::disturbSideServers() {
  if (dice_.oneIn(3)) return disturb(network_.stats().tcp());
  if (dice_.oneIn(2)) return network_.stats().tcp().sendBytesToAll(garbage_.fromStatsServer());
  network_.stun().udp().setSilent(true);
  mendLater([this] { network_.stun().udp().setSilent(false); });
}

void Weather::disturbOrigin() {
  testnet::Origin& origin = network_.origin();
  const File& file = dice_.pick(kFiles);
  switch (dice_.below(6)) {
    case 0: return origin.restart();
    case 1: origin.addScript(file.name, [](const auto&, const auto& connection) { connection.hold(); }); break;
    case 2: origin.addRedirect(file.name, origin.url(file.name)); break;
    case 3: origin.addRawAnswer(file.name + ".verify", garbage_.fromOrigin(), dice_.oneIn(2)); break;
    default: origin.addRawAnswer(file.name, garbage_.fromOrigin(), dice_.oneIn(2));
  }
  mendLater([this, &file] {
    network_.origin().addDocument(file.name + ".verify", "");
    serve(file);
  });
}

// Garbage

void Weather::garbleServerLinks() {
  if (dice_.oneIn(2)) return network_.login().tcp().sendBytesToAll(garbage_.fromLoginServer());
  network_.tracker().tcp().sendBytesToAll(garbage_.fromTracker());
}

void Weather::garbleDatagrams() {
  const auto login = network_.login().tcp().last<vex_vp2p::PeerLoginReq>();
  if (!login) return;
  const common::SockAddr engine = network_.stun().addressOf(login->peerId);
  if (engine.isEmpty()) return;
  for (uint64_t count = dice_.below(30); count > 0; --count) {
    network_.stun().udp().sendBytes({network_.stun().address(), engine}, garbage_.fromStunServer());
    impostor_.sendBytes({impostor_.address(), engine}, garbage_.fromImpostor(login->peerId));
    forger_.sendBytes({forger_.address(), engine}, garbage_.fromForger());
  }
}

}  // namespace soak
