#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/temp_dir.h"
#include "testnet/test_network.h"

namespace bench {

struct Transfer {
  double mibPerSecond() const;
  double cpuSecondsPerGib() const;
  /// The share of a core that these CPU seconds of one thread make over the transfer.
  double cores(double threadCpuSeconds) const { return threadCpuSeconds / seconds; }

  double bytes = 0;
  double seconds = 0;
  double cpuSeconds = 0;  ///< Of the receiving process.
  double firstBlockSeconds = 0;
  double failedTasks = 0;
  /// Of single threads: the thread that receives the datagrams, and the busiest that sends them.
  double receiverCpuSeconds = 0;
  double senderCpuSeconds = 0;
  /// Of the engine's threads that take the data on from the receiving one; the host's check runs on the second.
  double mainCpuSeconds = 0;
  double callbackCpuSeconds = 0;
  /// Whether the kernel took the sender's runs of datagrams as segmented sends.
  bool segmented = false;
  /// Of the edge nodes: packets that they sent again (repairs of reported losses, and probes of unreported ends),
  /// against their first sendings. What the engine loses at its socket shows here.
  double resentPackets = 0;
  double firstPackets = 0;
  /// What the kernel dropped at the engine's sockets for a full buffer; a coalesced run counts once.
  double socketDrops = 0;

  double resentPercent() const { return firstPackets > 0 ? 100 * resentPackets / firstPackets : 0; }
};

/// "plain" measures the yardstick of before.
Transfer runYardstick(bool plain = false);

/// The engine's socket buffers: what this machine grants, or what a stock kernel grants a program without privilege
/// (212992 bytes asked at most, whatever this machine allows; bench/stock_buffer.cpp).
enum class Buffers { kThisMachine, kStock };

/// A fresh test network in this process, and a fresh host in another, logged in to it. The tracker switches peers on
/// and pushes nothing else.
class Rig {
 public:
  explicit Rig(size_t edgeNodes = 1, Buffers buffers = Buffers::kThisMachine);

  void setPath(double loss, uint32_t roundTripMs);
  /// Shared by the edge nodes: each sends its first sendings of data at its part of it.
  void setPace(uint64_t bytesPerSecond);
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
  struct EdgeWork {
    double cpuSeconds = 0;
    double resentPackets = 0;
    double firstPackets = 0;
  };
  std::vector<EdgeWork> edgeWork();

  test::TempDir directory_;
  std::optional<testnet::TestNetwork> network_;
  std::optional<Child> host_;
  uint32_t files_ = 0;
  uint32_t callback_us_ = 0;
};

}  // namespace bench
