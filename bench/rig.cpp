#include "rig.h"

#include <stdexcept>

#include "base/format.h"
#include "meter.h"
#include "platform/clock.h"

namespace bench {
namespace {

using kelt_pcdn::formatText;

constexpr uint64_t kFileSize = 8 * kGiB;
constexpr uint32_t kDefaultHeartbeatSec = 10;  // A test network shortens it unless told otherwise.
constexpr uint32_t kUsualLoginMs = 120;
constexpr double kLoginLimitSeconds = 30;

}  // namespace

double Transfer::mibPerSecond() const { return bytes / kMiB / seconds; }

double Transfer::cpuSecondsPerGib() const { return cpuSeconds / (bytes / kGiB); }

Transfer runYardstick() {
  const auto answer = Child({PCDN_YARDSTICK_PATH}).readAnswer();
  return {answer.at(0), answer.at(1), answer.at(2)};
}

Rig::Rig(size_t edgeNodes) {
  network_.emplace(testnet::NetworkOptions{.edgeNodes = edgeNodes,
                                           .keys = {{testnet::ConfigKey::kTrackerHeartbeatSec, kDefaultHeartbeatSec}},
                                           .directory = directory_.path()});
  network_->applyEnvironment();
  host_.emplace(std::vector<std::string>{PCDN_BENCH_HOST_PATH, std::to_string(network_->appId()), directory_.path()});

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

Transfer Rig::fetch(uint64_t bytes, uint32_t tasks) {
  const auto answer = host_->ask("fetch " + order(tasks, bytes));
  return {answer.at(0), answer.at(1), answer.at(2), answer.at(3), answer.at(4)};
}

double Rig::uninitSeconds(uint32_t tasks) { return host_->ask("uninit " + order(tasks, kFileSize)).at(0); }

double Rig::idleCpuShare(uint32_t milliseconds) { return host_->ask(formatText("idle %u", milliseconds)).at(0); }

double Rig::peakResidentBytes() { return host_->ask("memory").at(0); }

std::string Rig::order(uint32_t tasks, uint64_t bytes) {
  for (; files_ < tasks; ++files_) network_->addResource(formatText("file%u", files_), kFileSize);
  return formatText("%s %u %u %u", network_->url("file"), tasks, bytes, callback_us_);
}

}  // namespace bench
