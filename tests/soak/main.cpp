// pcdn_soak [SECONDS [SEED]]
//
// Drives the shared library through rounds of storm and calm. In a storm the host and the network misbehave at random.
// In the calm that follows, every task must end, the same engine must download again, and the process must hold no
// more than it did at the start. The seed fixes the choices but not the timing, so a fault may need several runs.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/format.h"
#include "soak/host.h"
#include "soak/levels.h"
#include "soak/verdict.h"
#include "soak/weather.h"
#include "support/host_setup.h"
#include "support/wait.h"

namespace soak {
namespace {

using kelt_pcdn::formatText;
using std::chrono::milliseconds;
using std::chrono::seconds;

// These only end a run that has failed, so they are generous.
constexpr seconds kPatience{120};
constexpr seconds kHang{300};

// A short run on a busy machine may draw only storms in which nothing gets through. It then goes on.
constexpr uint32_t kRoundsToDoWork = 15;
constexpr uint64_t kTasksOfProof = 8;
// Idle connections, and tables and queues that have grown to their working size.
constexpr Levels kSlackWhileRunning = {.threads = 2, .descriptors = 16, .heapKib = 4096};
// The library's buffer pools, which last until it is unloaded.
constexpr Levels kSlackAfterwards = {.heapKib = 3072};

void say(const std::string& line) {
  std::puts(line.c_str());
  std::fflush(stdout);
}

HostInitParam initParam(const testnet::TestNetwork& network, const std::string& directory) {
  HostInitParam param = test::hostInitParam(directory);
  param.appId = network.appId();
  return param;
}

class Run {
 public:
  Run(uint64_t seed, const std::string& directory)
      : dice_(seed),
        weather_(dice_.split(), directory),
        host_(dice_.split(), initParam(weather_.network(), directory), weather_.network().url("")) {}

  void lastFor(seconds length) {
    const Levels before = measure();
    watch("the start", [&] { host_.initialise(); });
    calm();
    const Levels running = measure();
    say("at first: " + running.text());

    const Clock::time_point start = Clock::now();
    for (uint32_t round = 1; Clock::now() < start + length || (!didRealWork() && round <= kRoundsToDoWork); ++round) {
      // The second half is one life of the engine, so that what it hoards until uninitialised shows too.
      storm(round, std::min<milliseconds>(length / 4, milliseconds(dice_.between(3000, 12000))),
            /*mayRestart=*/Clock::now() < start + length / 2);
      calm();
      say("  calm: " + expectLevel(running, kSlackWhileRunning).text());
    }
    watch("the end", [&] { host_.uninitialise(); });
    say("at last: " + expectLevel(before, kSlackAfterwards).text());
    sumUp();
  }

 private:
  template <typename Work>
  static void watch(const char* what, Work work) {
    const Watchdog watchdog(what, kHang);
    work();
  }

  void storm(uint32_t round, milliseconds length, bool mayRestart) {
    const Tally before = host_.ledger().tally();
    watch("an operation or a callback", [&] {
      const std::string troubles = weather_.brew();
      say(formatText("storm %u:%s%s", round, troubles, host_.runWild(mayRestart)));
      weather_.rage(Clock::now() + length);
      host_.calmDown();
    });
    const Tally after = host_.ledger().tally();
    say(formatText("  %u started, %u completed, %u failed, %u stopped", after.started - before.started,
                   after.completed - before.completed, after.failed() - before.failed(),
                   after.stopped - before.stopped));
  }

  void calm() {
    watch("the calm", [&] {
      if (!weather_.network().waitForEngine(1, kPatience)) fail("the engine does not find its servers again");
      awaitEnds();
      const Clock::time_point deadline = Clock::now() + kPatience;
      while (!downloadsNews()) {
        if (Clock::now() > deadline) fail("the engine does not download again");
        std::this_thread::sleep_for(milliseconds(500));
      }
    });
  }

  void awaitEnds() {
    const Ledger& ledger = host_.ledger();
    if (!test::waitUntil([&] { return ledger.size() == 0; }, kPatience)) fail("no end of" + ledger.describeRunning());
  }

  // A new file, since the engine rightly remembers for a while what the storm has told it of the others.
  bool downloadsNews() {
    const File file = weather_.publish();
    const uint64_t before = host_.ledger().tally().completed;
    for (uint64_t i = 0; i < kTasksOfProof; ++i) {
      host_.start({file, i * 1000, i % 2 == 0 ? file.size - 1 : orvane_pcdn::kOpenRangeEnd});
    }
    awaitEnds();
    const uint64_t completed = host_.ledger().tally().completed - before;
    completed_as_proof_ += completed;
    return completed == kTasksOfProof;
  }

  Levels measure() {
    weather_.tidy();
    return Levels::measure();
  }

  Levels expectLevel(const Levels& base, const Levels& slack) {
    Levels now;
    if (!test::waitUntil([&] { return (now = measure()).isWithin(base, slack); }, kPatience)) {
      fail(formatText("the process has grown from %s to %s", base.text(), now.text()));
    }
    return now;
  }

  bool didRealWork() const {
    const Tally tally = host_.ledger().tally();
    return tally.completed - completed_as_proof_ >= 20 + tally.started / 50;
  }

  void sumUp() const {
    const Tally tally = host_.ledger().tally();
    std::string errors;
    for (const auto& [code, count] : tally.errors) errors += formatText(" 0x%X:%u", code, count);
    say(formatText("%u tasks completed, %u stopped, %u refused, %u failed:%s; %u MiB checked", tally.completed,
                   tally.stopped, tally.refused, tally.failed(), errors, tally.bytes >> 20));
    if (!didRealWork()) fail("next to no task of the storms completed");
  }

  Dice dice_;
  Weather weather_;
  Host host_;
  uint64_t completed_as_proof_ = 0;
};

}  // namespace
}  // namespace soak

// The run is a child process, so that the seed is the last word however it dies.
int main(int argc, char** argv) {
  using kelt_pcdn::formatText;
  const std::chrono::seconds length(argc > 1 ? std::stoul(argv[1]) : 600);
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : std::random_device()();
  const std::string directory = std::filesystem::temp_directory_path() / formatText("pcdn-soak-%u", getpid());
  soak::say(formatText("soak: %u s with seed %u", length.count(), seed));

  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    soak::Run(seed, directory).lastFor(length);
    return EXIT_SUCCESS;
  }
  if (int status = 0; child < 0 || waitpid(child, &status, 0) != child || status != 0) {
    soak::say(formatText("soak: FAILED with SOAK_SECONDS=%u SOAK_SEED=%u; the engine's log is in %s", length.count(),
                         seed, directory));
    return EXIT_FAILURE;
  }
  std::filesystem::remove_all(directory);
  soak::say("soak: passed");
  return EXIT_SUCCESS;
}
