#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "child.h"
#include "support/temp_dir.h"
#include "testnet/test_network.h"

namespace bench {

struct Transfer {
  double mibPerSecond() const;
  double cpuSecondsPerGib() const;

  double bytes = 0;
  double seconds = 0;
  double cpuSeconds = 0;  ///< Of the receiving process.
  double firstBlockSeconds = 0;
  double failedTasks = 0;
};

Transfer runYardstick();

/// A fresh test network in this process, and a fresh host in another, logged in to it. The tracker switches peers on
/// and pushes nothing else.
class Rig {
 public:
  explicit Rig(size_t edgeNodes = 1);

  void setPath(double loss, uint32_t roundTripMs);
  void stopServers() { network_.reset(); }
  void slowDownCallback(uint32_t microseconds) { callback_us_ = microseconds; }

  /// Each task takes the first `bytes` of a file of its own. The engine already knows the peers of the first file.
  Transfer fetch(uint64_t bytes, uint32_t tasks = 1);
  /// In the middle of downloads, once 64 MiB have reached the host.
  double uninitSeconds(uint32_t tasks);
  /// Of one core.
  double idleCpuShare(uint32_t milliseconds);
  double peakResidentBytes();

 private:
  std::string order(uint32_t tasks, uint64_t bytes);

  test::TempDir directory_;
  std::optional<testnet::TestNetwork> network_;
  std::optional<Child> host_;
  uint32_t files_ = 0;
  uint32_t callback_us_ = 0;
};

}  // namespace bench
