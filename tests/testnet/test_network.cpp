/*
 * Starts the origin, statistics, NAT-traversal, tracker and login servers on numbered hosts, adds
 * edge nodes, and yields the environment that leads an engine to them. Construction order carries
 * data: the login server is given the groups of the tracker and the NAT-traversal server, and edge
 * nodes register with the latter. A resource goes to the origin, then to its holders, and last to
 * the tracker's listing.
 */
#include "testnet/test_network.h"

#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "base/utils.h"

namespace testnet {
namespace {

// Host numbers. Those from 200 up are left to tests that start servers of their own.
enum Host : uint8_t { kLogin = 1, kTracker, kStun, kFirstNatType, kSecondNatType, kStats, kOrigin, kFirstEdge = 10 };
// Edge nodes use hosts 10 to 199, short of the range left to tests.
constexpr size_t kEdgeHosts = 190;
constexpr uint64_t kFirstEdgeId = 9001;

Keys withDefaults(Keys keys) {
  // try_emplace keeps a value that the caller has set.
  keys.try_emplace(ConfigKey::kServerPeerSwitch, 1);
  keys.try_emplace(ConfigKey::kTrackerHeartbeatSec, 1);
  return keys;
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Tested before the clock, so even a limit of zero gives the condition one try.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::sleepMs(2);
  }
  return true;
}

}  // namespace

TestNetwork::TestNetwork(NetworkOptions options)
    : options_(std::move(options)),
      origin_(options_.ipOf(kOrigin)),
      stats_(options_.ipOf(kStats)),
      stun_(options_.ipOf(kStun)),
      tracker_(options_.ipOf(kTracker), withDefaults(options_.keys)),
      login_(options_.ipOf(kLogin), {.trackers = {tracker_.group()}, .stunServers = {stun_.group()}}) {
  if (options_.nat) nat_type_.emplace(options_.ipOf(kFirstNatType), options_.ipOf(kSecondNatType), *options_.nat);
  while (edges_.size() < options_.edgeNodes) addEdgeNode();
}

TestNetwork::~TestNetwork() = default;

EdgeNode& TestNetwork::addEdgeNode() {
  // Hosts wrap round while peer ids do not: node 0 is host 10 with id 9001, node 189 is host 199,
  // and node 190 is host 10 again with id 9191.
  const uint32_t ip = options_.ipOf(static_cast<uint8_t>(kFirstEdge + edges_.size() % kEdgeHosts));
  EdgeNode& node = *edges_.emplace_back(std::make_unique<EdgeNode>(ip, kFirstEdgeId + edges_.size()));
  node.registerWith(stun_.address());
  // A call for a peer that the server has not yet heard from is answered with kUnknownPeer, so
  // wait until the ping is recorded.
  if (!pollUntil([&] { return !stun_.addressOf(node.peerId()).isEmpty(); }, std::chrono::seconds(30))) {
    throw std::runtime_error("an edge node cannot reach the NAT-traversal server");
  }
  return node;
}

void TestNetwork::addResource(const std::string& fileName, uint64_t size) {
  std::vector<size_t> all(edges_.size());
  // Indexes 0 to n-1; a node added later does not hold the file.
  std::iota(all.begin(), all.end(), 0);
  addResource(fileName, size, all);
}

void TestNetwork::addResource(const std::string& fileName, uint64_t size, const std::vector<size_t>& holders) {
  origin_.addResource(fileName, size);
  if (options_.verifyLists) origin_.addDocument(fileName + ".verify", verifyListOf(fileName, size));
  Tracker::Listing listing{.size = size};
  for (const size_t index : holders) {
    EdgeNode& node = edge(index);
    node.addResource(resId(fileName), fileName, size);
    listing.peers.push_back(Tracker::recordOf(node.peerId(), node.address(), stun_.address()));
  }
  // Last, so that a listed node already has the file. A second call for the same name replaces the
  // listing.
  tracker_.adjust([&](Tracker::Knobs& knobs) { knobs.files[fileName] = listing; });
}

std::map<std::string, std::string> TestNetwork::environment() const {
  const auto ipText = [this](Host host) { return kelt_pcdn::Utils::ipToString(options_.ipOf(host)); };
  std::map<std::string, std::string> variables = {
      {"PCDN_LOGIN_HOST", ipText(kLogin)},
      {"PCDN_STATS_HOST", ipText(kStats)},
      {"PCDN_NAT_HOST", nat_type_ ? NatTypeServer::kHostName : ipText(kFirstNatType)},
  };
  if (options_.verifyLists) variables["PCDN_VERIFY_BASE_URL"] = origin_.url();
  if (!options_.directory.empty()) variables["PCDN_DEFAULT_DIR"] = variables["PCDN_IDENTITY_DIR"] = options_.directory;
  return variables;
}

void TestNetwork::applyEnvironment() const {
  // The 1 overwrites values already set, such as those of an earlier network.
  for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

SdkInitParam TestNetwork::prepareEngine(const std::string& logDir) const {
  applyEnvironment();  // First: the record reads it as it is made.
  return {.appId = appId(), .curNetState = kelt_pcdn::main_access::PcdnNetworkState::kWifi, .logDir = logDir};
}

bool TestNetwork::waitForEngine(size_t count, std::chrono::seconds limit) const {
  return pollUntil([&] { return tracker_.readyEngines() >= count; }, limit);
}

}  // namespace testnet
