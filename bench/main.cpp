// The benchmark; docs/performance.md explains it.
// usage: pcdn_bench [SCENARIO...]   All of them by default.
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "meter.h"
#include "report.h"
#include "rig.h"

namespace bench {
namespace {

constexpr int kRuns = 3;
constexpr int kSpeedRuns = 3;
constexpr uint32_t kMaxTasks = 500;

Transfer succeeded(const Transfer& transfer) {
  if (transfer.failedTasks != 0) throw std::runtime_error("a task failed on a path without loss");
  return transfer;
}

// A ratio's two sides are measured one after the other, so that a change in the machine's load meets both.
void speed(Report& report) {
  Figure& bareRate = report.open({"yardstick_mib_s"});
  Figure& bareCpu = report.open({"yardstick_cpu_s_per_gib"});
  Figure& rate = report.open({"goodput_mib_s"});
  Figure& cpu = report.open({"cpu_s_per_gib"});
  Figure& rateRatio = report.open({.name = "goodput_ratio", .atLeast = 0.60});
  Figure& cpuRatio = report.open({.name = "cpu_ratio", .atMost = 2.5});
  Figure& manyRate = report.open({"many_tasks_mib_s"});
  Figure& manyRatio = report.open({.name = "many_tasks_ratio", .atLeast = 0.70});
  double failed = 0;
  for (int run = 0; run < kSpeedRuns; ++run) {
    const Transfer bare = runYardstick();
    const Transfer one = succeeded(Rig().fetch(kGiB));
    const Transfer many = Rig().fetch(2 * kMiB, kMaxTasks);
    bareRate.add(bare.mibPerSecond());
    bareCpu.add(bare.cpuSecondsPerGib());
    rate.add(one.mibPerSecond());
    cpu.add(one.cpuSecondsPerGib());
    rateRatio.add(one.mibPerSecond() / bare.mibPerSecond());
    cpuRatio.add(one.cpuSecondsPerGib() / bare.cpuSecondsPerGib());
    manyRate.add(many.mibPerSecond());
    manyRatio.add(many.mibPerSecond() / one.mibPerSecond());
    failed += many.failedTasks;
  }
  report.open({.name = "many_tasks_failed", .atMost = 0}).add(failed);  // The sum: a median would hide a bad run.
}

// Together these nodes send faster than one thread receives, and the protocol has no way to tell them.
void overload(Report& report) {
  Rig rig(4);
  const Transfer transfer = rig.fetch(kMiB, kMaxTasks);
  report.open({"overload_mib_s"}).add(transfer.mibPerSecond());
  report.open({"overload_tasks_failed"}).add(transfer.failedTasks);
  report.open({"overload_rss_mib"}).add(rig.peakResidentBytes() / kMiB);
}

// Over well before the link budget is first adjusted.
void window(Report& report) {
  constexpr uint32_t kRoundTripMs = 50;
  constexpr double kAllowedMibPerSecond = 8 * 128.0 / 1024 * 1000 / kRoundTripMs;
  Figure& ratio = report.open({.name = "window_ratio", .atLeast = 0.85});
  for (int run = 0; run < kRuns; ++run) {
    Rig rig;
    rig.setPath(0, kRoundTripMs);
    ratio.add(succeeded(rig.fetch(24 * kMiB)).mibPerSecond() / kAllowedMibPerSecond);
  }
}

// Two nodes, since a node that seems not to answer is set aside for a while.
void loss(Report& report) {
  double failed = 0;
  for (const auto& [percent, mib] : {std::pair{1, 8}, {5, 4}, {20, 2}}) {
    Figure& rate = report.open({"goodput_loss_" + std::to_string(percent) + "_mib_s"});
    for (int run = 0; run < kRuns; ++run) {
      Rig rig(2);
      rig.setPath(percent / 100.0, 0);
      const Transfer transfer = rig.fetch(mib * kMiB);
      rate.add(transfer.mibPerSecond());
      failed += transfer.failedTasks;
    }
  }
  report.open({"loss_tasks_failed"}).add(failed);
}

void memory(Report& report) {
  Rig rig;
  report.open({"long_task_mib_s"}).add(succeeded(rig.fetch(5 * kGiB)).mibPerSecond());
  report.open({.name = "peak_rss_mib", .atMost = 32}).add(rig.peakResidentBytes() / kMiB);
}

// At 16 MiB/s the callback queue is at its limit long before the end of this.
void slowHost(Report& report) {
  Rig rig;
  rig.slowDownCallback(2000);
  rig.uninitSeconds(1);
  report.open({"slow_host_rss_mib"}).add(rig.peakResidentBytes() / kMiB);
}

void idle(Report& report) {
  constexpr uint32_t kSettleMs = 500;
  constexpr uint32_t kSpellMs = 1000;
  Figure& loggedIn = report.open({"idle_logged_in_percent"});
  Figure& serversDown = report.open({"idle_servers_down_percent"});
  Rig rig;
  rig.idleCpuShare(kSettleMs);
  for (int run = 0; run < kRuns; ++run) loggedIn.add(100 * rig.idleCpuShare(kSpellMs));
  rig.stopServers();
  for (int run = 0; run < kRuns; ++run) serversDown.add(100 * rig.idleCpuShare(kSpellMs));
  report.open({.name = "idle_cpu_percent", .atMost = 1}).add(std::max(loggedIn.median(), serversDown.median()));
}

void latency(Report& report) {
  constexpr int kStarts = 21;
  constexpr uint32_t kRestMs = 20;  // Every thread is asleep again.
  Figure& firstBlock = report.open({.name = "first_block_ms", .atMost = 5});
  {
    Rig rig;
    for (int run = 0; run < kStarts; ++run) {
      rig.idleCpuShare(kRestMs);
      firstBlock.add(1000 * succeeded(rig.fetch(kMiB)).firstBlockSeconds);
    }
  }
  Figure& uninit = report.open({.name = "uninit_ms", .atMost = 200});
  for (int run = 0; run < kRuns; ++run) uninit.add(1000 * Rig().uninitSeconds(kMaxTasks));
}

struct Scenario {
  const char* name;
  void (*measure)(Report&);
};

constexpr std::array kScenarios = {
    Scenario{"speed", speed}, Scenario{"overload", overload}, Scenario{"window", window},
    Scenario{"loss", loss},   Scenario{"memory", memory},     Scenario{"slow_host", slowHost},
    Scenario{"idle", idle},   Scenario{"latency", latency},
};

void run(const std::set<std::string>& chosen) {
  std::puts(
      "One edge node on one thread, like the yardstick's sender (two under loss, four for overload).\n"
      "It is not paced, scrambles its frames, and repeats the last packet of every unreported piece each 250 ms\n"
      "for 3 s. The engine has its default configuration and log level, with peers switched on. Every byte is "
      "checked.");
  std::fflush(stdout);
  Report report;
  for (const Scenario& scenario : kScenarios) {
    if (!chosen.empty() && !chosen.contains(scenario.name)) continue;
    const Meter meter;
    scenario.measure(report);
    std::fprintf(stderr, "%s: %.1f s\n", scenario.name, meter.seconds());
  }
  report.print();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) try { bench::run({argv + 1, argv + argc}); } catch (const std::exception& error) {
  std::fprintf(stderr, "benchmark: %s\n", error.what());
  return 1;
}
