#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/state/sdk_init_param.h"
#include "testnet/edge_node.h"
#include "testnet/login_server.h"
#include "testnet/loopback.h"
#include "testnet/nat_type_server.h"
#include "testnet/origin.h"
#include "testnet/resource.h"
#include "testnet/stats_server.h"
#include "testnet/stun_server.h"
#include "testnet/tracker.h"

namespace testnet {

struct NetworkOptions {
  size_t edgeNodes = 1;
  /// The engine must be given the same: resource ids depend on it.
  uint32_t appId = 1001;
  /// Pushed at login, over the two defaults: peers switched on, and a heartbeat every second.
  Keys keys;
  /// Runs the NAT-type servers behind this kind of NAT. Only an engine that is linked into this program can resolve
  /// their name; without them an engine's NAT type stays unknown, which stops nothing.
  std::optional<Nat> nat;
  /// Leads the engine to the origin for verification lists, and gives each resource one.
  bool verifyLists = false;
  /// Where the engine keeps its files when its host names no directory.
  std::string directory;
  /// Gives the IPv4 value of a numbered host. The same one will do for all but the two NAT-type servers.
  std::function<uint32_t(uint8_t host)> ipOf = ownIp;
};

/// All that an engine needs around it, running from construction to destruction. Any thread may use the servers;
/// nodes and resources are added by one thread at a time.
///
///   TestNetwork network({.edgeNodes = 3});
///   network.addResource("movie.mp4", 5 << 20);
///   network.applyEnvironment();
///   ... initialise the engine with network.appId(), on Wi-Fi ...
///   network.waitForEngine();
///   ... start tasks for network.url("movie.mp4"); Content("movie.mp4") has the bytes ...
class TestNetwork {
 public:
  explicit TestNetwork(NetworkOptions options = {});
  ~TestNetwork();

  uint32_t appId() const { return options_.appId; }
  std::string resId(const std::string& fileName) const { return resourceId(appId(), fileName); }
  std::string url(const std::string& fileName) const { return origin_.url(fileName); }

  /// The origin and every edge node serve the file, and the tracker lists all the nodes.
  void addResource(const std::string& fileName, uint64_t size);
  /// The origin, and only the edge nodes of these indexes, which may be none.
  void addResource(const std::string& fileName, uint64_t size, const std::vector<size_t>& holders);
  /// It holds nothing yet, and its NAT-traversal server knows it.
  EdgeNode& addEdgeNode();

  /// The PCDN_* variables that lead an engine here.
  std::map<std::string, std::string> environment() const;
  /// Sets them, and clears the proxy variables, for this process and its children. Before the engine starts.
  void applyEnvironment() const;
  /// For an engine core that is linked into this program: applies the environment, and gives the init record.
  SdkInitParam prepareEngine(const std::string& logDir) const;

  /// Until `count` engines are logged in, know their public address and have applied every pushed key. It goes by
  /// heartbeats, so it takes about a second, and up to two after a push.
  [[nodiscard]] bool waitForEngine(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) const;

  LoginServer& login() { return login_; }
  Tracker& tracker() { return tracker_; }
  Origin& origin() { return origin_; }
  StatsServer& stats() { return stats_; }
  StunServer& stun() { return stun_; }
  /// Only with NetworkOptions::nat.
  NatTypeServer& natType() { return nat_type_.value(); }
  EdgeNode& edge(size_t index = 0) { return *edges_.at(index); }
  size_t edgeCount() const { return edges_.size(); }

 private:
  const NetworkOptions options_;
  Origin origin_;
  StatsServer stats_;
  StunServer stun_;
  Tracker tracker_;
  LoginServer login_;
  std::optional<NatTypeServer> nat_type_;
  std::vector<std::unique_ptr<EdgeNode>> edges_;
};

}  // namespace testnet
