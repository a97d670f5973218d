#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soak/catalogue.h"
#include "soak/dice.h"
#include "soak/garbage.h"
#include "testnet/test_network.h"

namespace soak {

using Clock = std::chrono::steady_clock;

/// The test network, and all that goes wrong with it. It belongs to the main thread.
class Weather {
 public:
  Weather(Dice dice, const std::string& directory);

  testnet::TestNetwork& network() { return network_; }

  /// Draws the kinds of trouble for the next storm, and names them. With only a few at a time, some tasks get far
  /// enough to meet each in earnest.
  std::string brew();
  /// Trouble comes and goes until then. Afterwards all is well, and the sane keys are on their way.
  void rage(Clock::time_point until);

  /// A new file that every edge node serves.
  File publish();
  /// Drops what the servers have kept of their clients, which would pass for a leak.
  void tidy();

 private:
  struct Trouble {
    const char* name;
    void (Weather::*strike)();
    uint32_t oneStormIn = 3;
    bool cutsTrackerOff = false;
  };
  static const Trouble kTroubles[];

  void serve(const File& file);
  void mendLater(std::function<void()> mend);
  void mendUntil(Clock::time_point time);
  testnet::EdgeNode& anyEdge() { return network_.edge(static_cast<size_t>(dice_.below(network_.edgeCount()))); }
  testnet::EdgeNode& edgeToHarm();
  void disturb(testnet::TcpServer& server);

  void spoilPath();
  void killPeer();
  void makePeerMisbehave();
  void spoilListing();
  void slander();
  void disturbServers();
  void disturbSideServers();
  void disturbOrigin();
  void garbleServerLinks();
  void garbleDatagrams();
  void pushExtremeKeys();

  Dice forecast_;  // Apart, so that a seed brews the same storms however many strikes each has had time for.
  Dice dice_;
  testnet::TestNetwork network_;
  Garbage garbage_;
  // Apart, since a punch in a peer's name makes its sender that peer, whose data is believed.
  testnet::UdpServer impostor_;
  testnet::UdpServer forger_;

  std::vector<Trouble> troubles_;
  std::vector<testnet::ConfigKey> keys_at_risk_;
  std::multimap<Clock::time_point, std::function<void()>> mends_;
  size_t published_ = 0;
};

}  // namespace soak
