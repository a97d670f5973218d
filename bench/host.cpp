// The process that the benchmark measures: the shared library, and a host that checks every byte and keeps none.
//
// usage: pcdn_bench_host APP_ID WORK_DIR
// It answers each command on its standard input with a line of numbers:
//   fetch ORDER        -> bytes, seconds, CPU seconds, seconds to the first block, failed tasks, then the CPU seconds
//                         of "pcdn_udp", "pcdn_main" and "pcdn_callback" (on which the host checks the bytes), and
//                         the datagrams that the kernel dropped at this process's UDP sockets for a full buffer
//   uninit ORDER       -> the seconds that UnitDownEngine takes in the middle of these tasks
//   idle MILLISECONDS  -> CPU seconds per second
//   memory             -> the most bytes that the process has had resident
// An ORDER is a URL, to which each task adds its index, the number of tasks, the bytes of each, and the microseconds
// that the host spends on a block.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meter.h"
#include "pcdn/down_engine.h"
#include "testnet/download.h"

namespace {

using orvane_pcdn::IDownEngine;
using testnet::Download;

constexpr uint64_t kBlocksBeforeUninit = 2048;

[[noreturn]] void giveUp(const std::string& reason) {
  std::cerr << "benchmark host: " << reason << std::endl;
  std::_Exit(1);
}

struct Order {
  std::string urlPrefix;
  uint32_t tasks = 0;
  uint64_t bytes = 0;
  std::chrono::microseconds callbackTime{};
};

Order readOrder() {
  Order order;
  uint32_t microseconds = 0;
  std::cin >> order.urlPrefix >> order.tasks >> order.bytes >> microseconds;
  order.callbackTime = std::chrono::microseconds(microseconds);
  return order;
}

// The CPU seconds that each thread of this process has used, by name.
class ThreadTimes {
 public:
  static constexpr std::array kWatched = {"pcdn_udp", "pcdn_main", "pcdn_callback"};

  ThreadTimes() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      uint64_t nanoseconds = 0;
      if (std::ifstream(task.path() / "comm") >> name && std::ifstream(task.path() / "schedstat") >> nanoseconds) {
        seconds_[name] += static_cast<double>(nanoseconds) / 1e9;
      }
    }
  }

  // Of each watched thread, since `earlier`.
  void printSince(const ThreadTimes& earlier) const {
    for (const char* name : kWatched) std::cout << ' ' << secondsOf(name) - earlier.secondsOf(name);
  }

 private:
  double secondsOf(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found != seconds_.end() ? found->second : 0;
  }

  std::map<std::string, double> seconds_;
};

// How a descriptor of a socket names its inode: "socket:[12345]".
constexpr std::string_view kSocketLink = "socket:[";

// What the kernel dropped for a full buffer at this process's UDP sockets, as it counts: a coalesced run counts once.
uint64_t socketDrops() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(kSocketLink) && target.ends_with(']')) {
      inodes.insert(target.substr(kSocketLink.size(), target.size() - kSocketLink.size() - 1));
    }
  }
  uint64_t drops = 0;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // The heading.
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
      constexpr size_t kInode = 9;
      if (field.size() > kInode && inodes.contains(field[kInode])) drops += std::stoull(field.back());
    }
  }
  return drops;
}

// Tasks that are started together, and the time since.
class Round {
 public:
  Round(IDownEngine& engine, const Order& order) : engine_(engine), callback_time_(order.callbackTime) {
    for (uint32_t i = 0; i < order.tasks; ++i) start(order.urlPrefix + std::to_string(i), order.bytes - 1);
  }

  ~Round() {
    engine_.StopAllTasks();
    for (const Download& download : downloads_) {
      if (const std::string fault = download.fault(); !fault.empty()) giveUp(fault);
    }
  }

  void finish() const {
    uint32_t failed = 0;
    uint64_t bytes = 0;
    for (const Download& download : downloads_) {
      if (download.outcome() != Download::kComplete) ++failed;
      if (!download.hasEnded()) giveUp("a task hangs");
      bytes += download.receivedBytes();
    }
    std::cout << bytes << ' ' << meter_.seconds() << ' ' << meter_.cpuSeconds() << ' ' << first_block_seconds_ << ' '
              << failed;
    ThreadTimes().printSince(thread_times_);
    std::cout << ' ' << socketDrops() - drops_before_;
  }

  void interrupt() const {
    while (blocks_ < kBlocksBeforeUninit) {
      if (downloads_.front().hasEnded()) giveUp("a task ended too soon");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bench::Meter meter;
    engine_.UnitDownEngine();
    std::cout << meter.seconds();
  }

 private:
  void start(const std::string& url, uint64_t last) {
    Download& download = downloads_.emplace_back(url.substr(url.rfind('/') + 1), 0, last,
                                                 Download::Hooks{.onData = [this](uint64_t) { onBlock(); }});
    if (engine_.StartTask(url.c_str(), 0, last, &download) == orvane_pcdn::kInvalidTaskId) giveUp("a task is refused");
  }

  void onBlock() {
    if (blocks_++ == 0) first_block_seconds_ = meter_.seconds();
    std::this_thread::sleep_for(callback_time_);
  }

  IDownEngine& engine_;
  const std::chrono::microseconds callback_time_;
  const uint64_t drops_before_ = socketDrops();
  const ThreadTimes thread_times_;  // Before the meter, which also times the first block.
  const bench::Meter meter_;
  std::atomic<uint64_t> blocks_ = 0;
  double first_block_seconds_ = 0;
  std::deque<Download> downloads_;
};

void idle() {
  uint32_t milliseconds = 0;
  std::cin >> milliseconds;
  const bench::Meter meter;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  std::cout << meter.cpuSeconds() / meter.seconds();
}

// Not getrusage, whose figure includes the peak of the process that started this one.
void memory() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word && word != "VmHWM:") continue;
  uint64_t kib = 0;
  if (!(status >> kib)) giveUp("no figure for the resident memory");
  std::cout << kib * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) giveUp("usage: pcdn_bench_host APP_ID WORK_DIR");
  HostInitParam param{.netState = orvane_pcdn::kNetWifi, .appId = static_cast<uint32_t>(std::stoul(argv[1]))};
  std::string_view(argv[2]).copy(param.workDir, sizeof param.workDir - 1);
  const HostCallbacks callbacks = Download::callbacks();

  IDownEngine* engine = orvane_pcdn::CreateDownEngine(nullptr);
  if (!engine->SetCallbacks(&callbacks) || !engine->InitDownEngine(&param)) giveUp("the engine does not start");

  for (std::string command; std::cin >> command; std::cout << std::endl) {
    if (command == "fetch") Round(*engine, readOrder()).finish();
    if (command == "uninit") Round(*engine, readOrder()).interrupt();
    if (command == "idle") idle();
    if (command == "memory") memory();
  }
  orvane_pcdn::DestoryDownEngine(&engine);
}
