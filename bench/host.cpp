// The process that the benchmark measures: the shared library, and a host that checks every byte and keeps none.
//
// usage: pcdn_bench_host APP_ID WORK_DIR
// It answers each command on its standard input with a line of numbers. A task's URL is URL_PREFIX and its index.
//   fetch URL_PREFIX TASKS BYTES   -> bytes, seconds, CPU seconds, seconds to the first block, failed tasks
//   uninit URL_PREFIX TASKS BYTES  -> seconds of UnitDownEngine, called in the middle of these tasks
//   idle MILLISECONDS              -> CPU seconds per second
//   dawdle MICROSECONDS            -> nothing; every block's callback takes this long from now on
//   memory                         -> the most bytes that the process has had resident
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <string>
#include <thread>

#include "meter.h"
#include "pcdn/down_engine.h"
#include "testnet/content.h"

namespace {

using orvane_pcdn::IDownEngine;

std::atomic<uint32_t> dawdle_us = 0;

[[noreturn]] void giveUp(const char* reason) {
  std::cerr << "benchmark host: " << reason << std::endl;
  std::_Exit(1);
}

// Tasks that are started together.
struct Round {
  explicit Round(uint32_t tasks) : running(tasks) {}

  bench::Meter meter;
  std::latch running;
  std::atomic<uint64_t> bytes = 0;
  double firstBlockSeconds = 0;
  uint32_t failed = 0;
};

class Task {
 public:
  Task(Round& round, const std::string& url, uint64_t length)
      : round_(round), content_(url.substr(url.rfind('/') + 1)), missing_(length) {}

  static HostCallbacks callbacks() {
    return {
        .onData =
            [](uint64_t, const char* data, uint64_t offset, uint64_t length, void* self) {
              static_cast<Task*>(self)->onData(offset, {data, static_cast<size_t>(length)});
            },
        .onError = [](uint64_t, uint32_t, void* self) { static_cast<Task*>(self)->onEnd(true); },
        .onComplete = [](uint64_t, void* self) { static_cast<Task*>(self)->onEnd(false); },
    };
  }

 private:
  void onData(uint64_t offset, std::string_view block) {
    if (round_.bytes.fetch_add(block.size()) == 0) round_.firstBlockSeconds = round_.meter.seconds();
    if (!content_.matches(offset, block)) giveUp("a wrong byte");
    missing_ -= block.size();
    if (dawdle_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(dawdle_us));
  }

  void onEnd(bool failed) {
    if (!failed && missing_ != 0) giveUp("a completion with the wrong number of bytes");
    round_.failed += failed ? 1 : 0;
    round_.running.count_down();
  }

  Round& round_;
  const testnet::Content content_;
  uint64_t missing_;
};

struct Order {
  std::string urlPrefix;
  uint32_t tasks = 0;
  uint64_t bytes = 0;
};

Order readOrder() {
  Order order;
  std::cin >> order.urlPrefix >> order.tasks >> order.bytes;
  return order;
}

std::deque<Task> start(IDownEngine& engine, const Order& order, Round& round) {
  std::deque<Task> tasks;
  for (uint32_t i = 0; i < order.tasks; ++i) {
    const std::string url = order.urlPrefix + std::to_string(i);
    Task& task = tasks.emplace_back(round, url, order.bytes);
    if (engine.StartTask(url.c_str(), 0, order.bytes - 1, &task) == orvane_pcdn::kInvalidTaskId) giveUp("no task");
  }
  return tasks;
}

void fetch(IDownEngine& engine, const Order& order) {
  Round round(order.tasks);
  const auto tasks = start(engine, order, round);
  round.running.wait();
  std::cout << round.bytes << ' ' << round.meter.seconds() << ' ' << round.meter.cpuSeconds() << ' '
            << round.firstBlockSeconds << ' ' << round.failed;
  engine.StopAllTasks();  // Waits for the last callback to return.
}

void uninit(IDownEngine& engine, const Order& order) {
  Round round(order.tasks);
  const auto tasks = start(engine, order, round);
  while (round.bytes < 64 * bench::kMiB) {
    if (round.running.try_wait()) giveUp("the tasks ended too soon");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bench::Meter meter;
  engine.UnitDownEngine();
  std::cout << meter.seconds();
}

uint32_t readNumber() {
  uint32_t number = 0;
  std::cin >> number;
  return number;
}

void idle(std::chrono::milliseconds time) {
  const bench::Meter meter;
  std::this_thread::sleep_for(time);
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
  const HostCallbacks callbacks = Task::callbacks();

  IDownEngine* engine = orvane_pcdn::CreateDownEngine(nullptr);
  if (!engine->SetCallbacks(&callbacks) || !engine->InitDownEngine(&param)) giveUp("the engine does not start");

  for (std::string command; std::cin >> command; std::cout << std::endl) {
    if (command == "fetch") fetch(*engine, readOrder());
    if (command == "uninit") uninit(*engine, readOrder());
    if (command == "idle") idle(std::chrono::milliseconds(readNumber()));
    if (command == "dawdle") dawdle_us = readNumber();
    if (command == "memory") memory();
  }
  orvane_pcdn::DestoryDownEngine(&engine);
}
