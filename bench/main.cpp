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
#include "testnet/datagram_runs.h"

namespace bench {
namespace {

constexpr int kRuns = 3;
constexpr int kSpeedRuns = 3;
constexpr uint32_t kMaxTasks = 500;

Transfer succeeded(const Transfer& transfer) {
  if (transfer.failedTasks != 0) throw std::runtime_error("a task failed on a path without loss");
  return transfer;
}

// A ratio's two sides are measured one after the other, so that a change in the machine's load meets both. The
// yardstick of before (one datagram to a send, and nothing checked) is reported beside the new one for a while.
void speed(Report& report) {
  Figure& bareRate = report.open({"yardstick_mib_s"});
  Figure& bareCpu = report.open({"yardstick_cpu_s_per_gib"});
  Figure& bareSender = report.open({"yardstick_sender_cores"});
  Figure& bareReceiver = report.open({"yardstick_receiver_cores"});
  Figure& rate = report.open({"goodput_mib_s"});
  Figure& cpu = report.open({"cpu_s_per_gib"});
  Figure& edgeThread = report.open({.name = "edge_node_cores", .atMost = 0.9});
  Figure& udpThread = report.open({"pcdn_udp_cores"});
  Figure& mainThread = report.open({"pcdn_main_cores"});
  Figure& callbackThread = report.open({"pcdn_callback_cores"});
  Figure& rateRatio = report.open({.name = "goodput_ratio", .atLeast = 0.70});
  Figure& cpuRatio = report.open({.name = "cpu_ratio", .atMost = 2.0});
  Figure& manyRate = report.open({"many_tasks_mib_s"});
  Figure& manyRatio = report.open({.name = "many_tasks_ratio", .atLeast = 0.70});
  Figure& manyResent = report.open({"many_tasks_resent_percent"});
  Figure& stockRate = report.open({"stock_goodput_mib_s"});
  Figure& stockRatio = report.open({.name = "stock_goodput_ratio", .atLeast = 0.80});
  Figure& stockManyRate = report.open({"stock_many_tasks_mib_s"});
  Figure& stockManyRatio = report.open({.name = "stock_many_tasks_ratio", .atLeast = 0.80});
  Figure& stockManyResent = report.open({"stock_many_tasks_resent_percent"});
  Figure& oneDrops = report.open({"socket_drops"});
  Figure& stockOneDrops = report.open({"stock_socket_drops"});
  Figure& manyDrops = report.open({"many_tasks_socket_drops"});
  Figure& stockManyDrops = report.open({"stock_many_tasks_socket_drops"});
  Figure& plainRate = report.open({"plain_yardstick_mib_s"});
  Figure& plainCpu = report.open({"plain_yardstick_cpu_s_per_gib"});
  Figure& plainRateRatio = report.open({"plain_goodput_ratio"});
  Figure& plainCpuRatio = report.open({"plain_cpu_ratio"});
  double failed = 0;
  double stockFailed = 0;
  bool segmented = true;
  for (int run = 0; run < kSpeedRuns; ++run) {
    const Transfer plain = runYardstick(/*plain=*/true);
    const Transfer bare = runYardstick();
    const Transfer one = succeeded(Rig().fetch(kGiB));
    const Transfer stockOne = succeeded(Rig(1, Buffers::kStock).fetch(kGiB));
    const Transfer many = Rig().fetch(2 * kMiB, kMaxTasks);
    const Transfer stockMany = Rig(1, Buffers::kStock).fetch(2 * kMiB, kMaxTasks);
    segmented = segmented && bare.segmented && one.segmented;
    bareRate.add(bare.mibPerSecond());
    bareCpu.add(bare.cpuSecondsPerGib());
    bareSender.add(bare.cores(bare.senderCpuSeconds));
    bareReceiver.add(bare.cores(bare.receiverCpuSeconds));
    rate.add(one.mibPerSecond());
    cpu.add(one.cpuSecondsPerGib());
    edgeThread.add(one.cores(one.senderCpuSeconds));
    udpThread.add(one.cores(one.receiverCpuSeconds));
    mainThread.add(one.cores(one.mainCpuSeconds));
    callbackThread.add(one.cores(one.callbackCpuSeconds));
    rateRatio.add(one.mibPerSecond() / bare.mibPerSecond());
    cpuRatio.add(one.cpuSecondsPerGib() / bare.cpuSecondsPerGib());
    manyRate.add(many.mibPerSecond());
    manyRatio.add(many.mibPerSecond() / one.mibPerSecond());
    manyResent.add(many.resentPercent());
    failed += many.failedTasks;
    stockRate.add(stockOne.mibPerSecond());
    stockRatio.add(stockOne.mibPerSecond() / one.mibPerSecond());
    stockManyRate.add(stockMany.mibPerSecond());
    stockManyRatio.add(stockMany.mibPerSecond() / many.mibPerSecond());
    stockManyResent.add(stockMany.resentPercent());
    stockFailed += stockMany.failedTasks;
    oneDrops.add(one.socketDrops);
    stockOneDrops.add(stockOne.socketDrops);
    manyDrops.add(many.socketDrops);
    stockManyDrops.add(stockMany.socketDrops);
    plainRate.add(plain.mibPerSecond());
    plainCpu.add(plain.cpuSecondsPerGib());
    plainRateRatio.add(one.mibPerSecond() / plain.mibPerSecond());
    plainCpuRatio.add(one.cpuSecondsPerGib() / plain.cpuSecondsPerGib());
  }
  // Sums: a median would hide a bad run.
  report.open({.name = "many_tasks_failed", .atMost = 0}).add(failed);
  report.open({.name = "stock_many_tasks_failed", .atMost = 0}).add(stockFailed);
  if (!segmented) {
    std::puts("The kernel refused segmented sends: the edge node and the yardstick sent one datagram at a time.");
  }
}

// Together these nodes send faster than one thread receives, and the protocol has no way to tell them. The single
// task is measured right before, as in `speed`.
void overload(Report& report) {
  const Transfer one = succeeded(Rig().fetch(kGiB));
  Rig rig(4);
  const Transfer transfer = rig.fetch(kMiB, kMaxTasks);
  report.open({.name = "overload_mib_s", .atLeast = 300}).add(transfer.mibPerSecond());
  report.open({.name = "overload_ratio", .atLeast = 1}).add(transfer.mibPerSecond() / one.mibPerSecond());
  report.open({"overload_tasks_failed"}).add(transfer.failedTasks);
  report.open({"overload_resent_percent"}).add(transfer.resentPercent());
  report.open({"overload_socket_drops"}).add(transfer.socketDrops);
  report.open({"overload_rss_mib"}).add(rig.peakResidentBytes() / kMiB);
}

// The same on a stock kernel's buffers, after its own single task.
void overloadOnStock(Report& report) {
  const Transfer one = succeeded(Rig(1, Buffers::kStock).fetch(kGiB));
  Rig rig(4, Buffers::kStock);
  const Transfer transfer = rig.fetch(kMiB, kMaxTasks);
  report.open({"overload_stock_mib_s"}).add(transfer.mibPerSecond());
  report.open({"overload_stock_ratio"}).add(transfer.mibPerSecond() / one.mibPerSecond());
  report.open({"overload_stock_tasks_failed"}).add(transfer.failedTasks);
  report.open({"overload_stock_resent_percent"}).add(transfer.resentPercent());
  report.open({"overload_stock_socket_drops"}).add(transfer.socketDrops);
  report.open({"overload_stock_rss_mib"}).add(rig.peakResidentBytes() / kMiB);
}

// As a real network paces what arrives: the edge node sends at 1 Gbit/s. Nothing may then be lost at the socket,
// whichever buffer it has.
void paced(Report& report) {
  constexpr uint64_t kPaceBytesPerSecond = 1'000'000'000 / 8;
  constexpr uint64_t kBytes = 256 * kMiB;
  Figure& rate = report.open({"paced_mib_s"});
  Figure& stockRate = report.open({"paced_stock_mib_s"});
  Figure& ratio = report.open({.name = "paced_stock_ratio", .atLeast = 0.95});
  double drops = 0;
  const auto fetchPaced = [&](Buffers buffers) {
    Rig rig(1, buffers);
    rig.setPace(kPaceBytesPerSecond);
    return succeeded(rig.fetch(kBytes));
  };
  for (int run = 0; run < kRuns; ++run) {
    const Transfer here = fetchPaced(Buffers::kThisMachine);
    const Transfer onStock = fetchPaced(Buffers::kStock);
    rate.add(here.mibPerSecond());
    stockRate.add(onStock.mibPerSecond());
    ratio.add(onStock.mibPerSecond() / here.mibPerSecond());
    drops += here.socketDrops + onStock.socketDrops;
  }
  report.open({.name = "paced_socket_drops", .atMost = 0}).add(drops);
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
    Scenario{"speed", speed},       Scenario{"paced", paced},
    Scenario{"overload", overload}, Scenario{"overload_stock", overloadOnStock},
    Scenario{"window", window},     Scenario{"loss", loss},
    Scenario{"memory", memory},     Scenario{"slow_host", slowHost},
    Scenario{"idle", idle},         Scenario{"latency", latency},
};

void run(const std::set<std::string>& chosen) {
  std::printf(
      "One edge node on one thread (two under loss, four for overload). It is not paced, hands the kernel its runs\n"
      "of datagrams as segmented sends (%s), scrambles its frames, resends a reported loss twice, and\n"
      "repeats the last packet of every unreported piece each 250 ms for 3 s, and a reported loss too once the engine\n"
      "has reported its piece a second time. The yardstick's receiver takes what two such senders send as fast as it\n"
      "can, copies every payload into its block and checks every block, as the host does. The engine has its\n"
      "default configuration and log level, with peers switched on. Every byte is checked.\n",
      testnet::DatagramRuns::kernelSegments() ? "this kernel takes them" : "refused by this kernel: one at a time");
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
