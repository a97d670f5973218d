#include "soak/host.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "soak/verdict.h"

namespace soak {
namespace {

using kelt_pcdn::formatText;
using orvane_pcdn::kInvalidTaskId;
using orvane_pcdn::kOpenRangeEnd;

constexpr size_t kCallers = 3;
constexpr uint32_t kStepMs = 10;
constexpr size_t kUsualMostTasks = 50;
constexpr size_t kFloodTasks = 520;  // More than the engine takes.

Host* g_host = nullptr;

Ledger::Ticket ticketOf(void* userData) { return reinterpret_cast<Ledger::Ticket>(userData); }

void nap(Dice& dice, uint64_t mostMs) { std::this_thread::sleep_for(std::chrono::milliseconds(dice.below(mostMs))); }

Order anyOrder(Dice& dice) {
  const File& file = dice.oneIn(10) ? kSlanderedFile : dice.pick(kFiles);
  const auto alignment = dice.pick<uint64_t>({1, 1, 1024, 32768});
  const auto most = dice.oneIn(20) ? dice.pick<uint64_t>({3 << 20, 3 << 20, file.size})
                                   : dice.pick<uint64_t>({2, 2000, 40000, 100000, 300000});
  const uint64_t length = dice.between(1, std::min(most, file.size));
  if (dice.oneIn(4)) return {file, (file.size - length) / alignment * alignment, kOpenRangeEnd};

  const uint64_t first = dice.below(file.size - length + 1) / alignment * alignment;
  const uint64_t end = (first + length + alignment - 1) / alignment * alignment;
  return {file, first, std::min(end, file.size) - 1};
}

}  // namespace

// The first two are in every storm.
const Host::Habit Host::kHabits[] = {
    {"starts", &Host::startAny, 30},
    {"other-calls", &Host::useTheRest, 100},
    {"absurd-starts", &Host::startAbsurd, 500},
    {"floods", &Host::flood, 20000},
    {"stops", &Host::stopAny, 150},
    {"stop-all", &Host::stopAll, 5000},
    {"pauses", &Host::pause, 2000},
    {"network-changes", &Host::changeNetwork, 8000},
    {"restarts", &Host::restart, 5000},
};

Host::Host(Dice dice, const HostInitParam& param, std::string baseUrl)
    : dice_(dice), callback_dice_(dice_.split()), param_(param), base_url_(std::move(baseUrl)) {
  g_host = this;
  const HostCallbacks table = callbacks();
  engine_->SetCallbacks(&table);
}

Host::~Host() { g_host = nullptr; }

void Host::initialise() {
  if (!engine_->InitDownEngine(&param_)) fail("the engine does not initialise");
}

void Host::uninitialise() {
  ledger_.stopAllWith([this] {
    if (!engine_->UnitDownEngine()) fail("the engine does not uninitialise");
  });
}

// Wild and calm

std::string Host::runWild(bool mayRestart) {
  std::vector<Habit> habits;
  std::string names;
  for (const Habit& habit : kHabits) {
    const bool always = habits.size() < 2;
    if (!always && (!dice_.oneIn(2) || (habit.act == &Host::restart && !mayRestart))) continue;
    habits.push_back(habit);
    if (!always) names += formatText(" %s", habit.name);
  }
  wild_ = true;
  while (callers_.size() < kCallers) callers_.emplace_back(&Host::keepCalling, this, dice_.split(), habits);
  return names;
}

void Host::keepCalling(Dice dice, const std::vector<Habit>& habits) {
  while (wild_) {
    for (const Habit& habit : habits) {
      if (dice.oneIn(habit.everyMs / kStepMs)) (this->*habit.act)(dice);
    }
    nap(dice, uint64_t{2} * kStepMs);
  }
}

void Host::calmDown() {
  wild_ = false;
  for (std::thread& caller : callers_) caller.join();
  callers_.clear();
  net_state_ = orvane_pcdn::kNetWifi;
  engine_->GetShareRatio();  // Waits for a callback that began in the storm.
  engine_->Resume();
  for (const Ledger::Running& task : ledger_.hopeless()) stop(task);
}

// Callbacks

HostCallbacks Host::callbacks() {
  return {
      .onHeaders =
          [](const char* headers, void* user) {
            g_host->inCallback([&](Ledger& ledger) { ledger.onHeaders(ticketOf(user), headers); });
          },
      .onData =
          [](uint64_t task, const char* data, uint64_t offset, uint64_t length, void* user) {
            g_host->inCallback([&](Ledger& ledger) { ledger.onData(ticketOf(user), task, data, offset, length); });
          },
      .onError =
          [](uint64_t task, uint32_t code, void* user) {
            g_host->inCallback([&](Ledger& ledger) { ledger.onEnd(ticketOf(user), task, code); });
          },
      .onComplete =
          [](uint64_t task, void* user) {
            g_host->inCallback([&](Ledger& ledger) { ledger.onEnd(ticketOf(user), task, std::nullopt); });
          },
      .getNetState =
          [] {
            g_host->inCallback([](Ledger&) {});
            return g_host->net_state_.load();
          },
      .onReport =
          [](const char*, void*) {
            if (g_host->engine_->StopAllTasks()) fail("the engine still takes calls after its last report");
          },
  };
}

template <typename Check>
void Host::inCallback(Check check) {
  if (in_callback_.exchange(true)) fail("two callbacks overlap");
  check(ledger_);
  if (wild_) actInCallback();
  in_callback_ = false;
}

void Host::actInCallback() {
  Dice& dice = callback_dice_;
  if (dice.oneIn(20)) startAny(dice);
  if (dice.oneIn(100)) stopAny(dice);
  if (dice.oneIn(50)) useTheRest(dice);
  if (dice.oneIn(1000)) pause(dice);
  if (dice.oneIn(5000)) stopAll(dice);
  if (dice.oneIn(100) && (engine_->InitDownEngine(&param_) || engine_->UnitDownEngine())) {
    fail("the engine restarts from inside a callback");
  }
}

// Habits

bool Host::start(const Order& order) {
  const Ledger::Ticket ticket = ledger_.open(order);
  const std::string url = base_url_ + order.file.name;
  const uint64_t taskId = engine_->StartTask(url.c_str(), order.first, order.last, reinterpret_cast<void*>(ticket));
  ledger_.noteStart(ticket, taskId);
  return taskId != kInvalidTaskId;
}

void Host::stop(const Ledger::Running& task) {
  engine_->StopTask(task.taskId);
  ledger_.noteStop(task.ticket);
}

void Host::startAny(Dice& dice) {
  const Order order = anyOrder(dice);
  if (ledger_.size() < kUsualMostTasks) {
    start(order);
  } else if (dice.oneIn(8)) {
    stopAny(dice);  // Or tasks that wait for their time-out would idle away the storm.
  }
}

void Host::startAbsurd(Dice& dice) {
  const File missing{formatText("missing-%u.bin", dice.below(UINT64_MAX)), 1};
  const Order order{dice.oneIn(2) ? missing : kSlanderedFile, dice.extreme<uint64_t>(), dice.extreme<uint64_t>()};
  if (start(order) && order.first > order.last) fail("the engine takes a range that runs backwards");
  if (engine_->StartTask(dice.pick<const char*>({nullptr, ""}), 0, 1, nullptr) != kInvalidTaskId) {
    fail("the engine takes a task without a URL");
  }
}

void Host::flood(Dice& dice) {
  const File& file = kFiles[std::size(kFiles) - 1];
  for (size_t i = 0; i < kFloodTasks; ++i) {
    const uint64_t first = dice.below(file.size - 4096);
    start({file, first, first + dice.below(4096)});
  }
}

void Host::stopAny(Dice& dice) {
  if (const auto task = ledger_.anyRunning(dice)) stop(*task);
}

void Host::stopAll(Dice& /*dice*/) {
  ledger_.stopAllWith([this] { engine_->StopAllTasks(); });
}

void Host::pause(Dice& dice) {
  engine_->Pause();
  nap(dice, dice.pick<uint64_t>({2, 50, 600}));
  engine_->Resume();
}

// The engine asks only once a second.
void Host::changeNetwork(Dice& dice) {
  net_state_ = dice.pick<int>({orvane_pcdn::kNetMobile, orvane_pcdn::kNetNotReachable, -1});
  nap(dice, 2000);
  net_state_ = orvane_pcdn::kNetWifi;
}

void Host::restart(Dice& dice) {
  const std::lock_guard guard(restart_mutex_);
  for (uint64_t count = dice.between(1, 3); count > 0; --count) {
    uninitialise();
    initialise();
    nap(dice, 50);
  }
}

void Host::useTheRest(Dice& dice) {
  const float share = engine_->GetShareRatio();
  if (!(share >= 0 && share <= 1)) fail(formatText("a share ratio of %f", share));
  engine_->GetSpeed();
  engine_->GetLastErrorCode();
  engine_->SetEnableP2P(dice.oneIn(2));
  engine_->StopTask(dice.pick<uint64_t>({0, uint64_t{1} << 32 | dice.below(1000), kInvalidTaskId}));
  engine_.notifyBackground(dice.oneIn(2));
  const HostCallbacks table = callbacks();
  engine_->SetCallbacks(&table);
}

}  // namespace soak
