#include "rig.h"

#include <algorithm>
#include <stdexcept>

#include "base/format.h"
#include "meter.h"
#include "platform/clock.h"
#include "testnet/datagram_runs.h"

namespace bench {
namespace {

using kelt_pcdn::formatText;

constexpr uint64_t kFileSize = 8 * kGiB;
constexpr uint32_t kDefaultHeartbeatSec = 10;  // A test network shortens it unless told otherwise.
constexpr uint32_t kUsualLoginMs = 120;
constexpr double kLoginLimitSeconds = 30;
constexpr double kPacketBytes = 1024;  // Of a data packet's payload; only the last of a range may be shorter.

}  // namespace

double Transfer::mibPerSecond() const { return bytes / kMiB / seconds; }

double Transfer::cpuSecondsPerGib() const { return cpuSeconds / (bytes / kGiB); }

Transfer runYardstick(bool plain) {
  std::vector<std::string> arguments = {PCDN_YARDSTICK_PATH};
  if (plain) arguments.emplace_back("plain");
  const auto answer = Child(arguments).readAnswer();
  return {.bytes = answer.at(0),
          .seconds = answer.at(1),
          .cpuSeconds = answer.at(2),
          .receiverCpuSeconds = answer.at(2),
          .senderCpuSeconds = answer.at(3),
          .segmented = answer.at(4) != 0};
}

Rig::Rig(size_t edgeNodes, Buffers buffers) {
  network_.emplace(testnet::NetworkOptions{.edgeNodes = edgeNodes,
                                           .keys = {{testnet::ConfigKey::kTrackerHeartbeatSec, kDefaultHeartbeatSec}},
                                           .directory = directory_.path()});
  network_->applyEnvironment();
  std::vector<std::string> settings;
  if (buffers == Buffers::kStock) settings.emplace_back("LD_PRELOAD=" PCDN_STOCK_BUFFER_PATH);
  host_.emplace(std::vector<std::string>{PCDN_BENCH_HOST_PATH, std::to_string(network_->appId()), directory_.path()},
                settings);

  // A host cannot see the login; a task that succeeds shows it.
  const Meter meter;
  do {
    if (meter.seconds() > kLoginLimitSeconds) throw std::runtime_error("the engine downloads nothing");
    platform::sleepMs(kUsualLoginMs);
  } while (fetch(kMiB).failedTasks != 0);
}

void Rig::setPath(double loss, uint32_t roundTripMs) {
  for (size_t i = 0; i < network_->edgeCount(); ++i) network_->edge(i).setKnobs({.loss = loss, .delayMs = roundTripMs});
}

void Rig::setPace(uint64_t bytesPerSecond) {
  const size_t nodes = network_->edgeCount();
  for (size_t i = 0; i < nodes; ++i) network_->edge(i).setKnobs({.bytesPerSecond = bytesPerSecond / nodes});
}

Transfer Rig::fetch(uint64_t bytes, uint32_t tasks) {
  const std::vector<EdgeWork> edgesBefore = edgeWork();
  const auto answer = host_->ask("fetch " + order(tasks, bytes));
  const std::vector<EdgeWork> edgesAfter = edgeWork();
  Transfer transfer{.bytes = answer.at(0),
                    .seconds = answer.at(1),
                    .cpuSeconds = answer.at(2),
                    .firstBlockSeconds = answer.at(3),
                    .failedTasks = answer.at(4),
                    .receiverCpuSeconds = answer.at(5),
                    .mainCpuSeconds = answer.at(6),
                    .callbackCpuSeconds = answer.at(7),
                    .segmented = testnet::DatagramRuns::kernelSegments(),
                    .socketDrops = answer.at(8)};
  for (size_t i = 0; i < edgesAfter.size(); ++i) {
    transfer.senderCpuSeconds =
        std::max(transfer.senderCpuSeconds, edgesAfter[i].cpuSeconds - edgesBefore[i].cpuSeconds);
    transfer.resentPackets += edgesAfter[i].resentPackets - edgesBefore[i].resentPackets;
    transfer.firstPackets += edgesAfter[i].firstPackets - edgesBefore[i].firstPackets;
  }
  return transfer;
}

std::vector<Rig::EdgeWork> Rig::edgeWork() {
  std::vector<EdgeWork> work;
  for (size_t i = 0; network_ && i < network_->edgeCount(); ++i) {
    const testnet::EdgeCounters counters = network_->edge(i).counters();
    work.push_back({.cpuSeconds = network_->edge(i).cpuSeconds(),
                    .resentPackets = static_cast<double>(counters.packetsResent),
                    .firstPackets = static_cast<double>(counters.bytesServed) / kPacketBytes});
  }
  return work;
}

double Rig::uninitSeconds(uint32_t tasks) { return host_->ask("uninit " + order(tasks, kFileSize)).at(0); }

double Rig::idleCpuShare(uint32_t milliseconds) { return host_->ask(formatText("idle %u", milliseconds)).at(0); }

double Rig::peakResidentBytes() { return host_->ask("memory").at(0); }

std::string Rig::order(uint32_t tasks, uint64_t bytes) {
  for (; files_ < tasks; ++files_) network_->addResource(formatText("file%u", files_), kFileSize);
  return formatText("%s %u %u %u", network_->url("file"), tasks, bytes, callback_us_);
}

}  // namespace bench
