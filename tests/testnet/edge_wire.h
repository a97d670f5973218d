#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "base/sock_addr.h"
#include "platform/socket.h"
#include "testnet/datagram_runs.h"
#include "testnet/edge_node.h"

namespace testnet {

// An edge node's socket and the bad network behind it. Datagrams wait for flush(), which sends them in runs
// (datagram_runs.h); every knob acts on each datagram before that. For the node's thread alone.
class EdgeWire {
 public:
  using Clock = std::chrono::steady_clock;

  // Follows `knobs` as they change. Throws when it cannot bind.
  EdgeWire(const common::SockAddr& local, const EdgeKnobs& knobs);

  const common::SockAddr& address() const { return address_; }
  const platform::Socket& socket() const { return socket_; }

  bool losesOne() { return happens(knobs_.loss); }
  void send(std::string_view datagram, const common::SockAddr& to);
  void flush();
  bool holdsDelayed() const { return !delayed_.empty(); }

 private:
  struct Delayed {
    std::string datagram;
    common::SockAddr to;
  };

  bool happens(double chance) { return chance > 0 && std::bernoulli_distribution(std::min(chance, 1.0))(random_); }
  void travel(std::string_view datagram, const common::SockAddr& to);

  const EdgeKnobs& knobs_;
  platform::Socket socket_;
  common::SockAddr address_;
  std::mt19937 random_{std::random_device()()};

  DatagramRuns runs_;
  std::multimap<Clock::time_point, Delayed> delayed_;
};

}  // namespace testnet
