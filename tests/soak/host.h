#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soak/dice.h"
#include "soak/ledger.h"
#include "system/loaded_library.h"

namespace soak {

/// A host that does whatever the public header allows, from several threads and from inside its callbacks. The main
/// thread calls its operations. There is one at a time, since getNetState carries no pointer.
class Host {
 public:
  /// Loads the library. `baseUrl` is followed by a file's name.
  Host(Dice dice, const HostInitParam& param, std::string baseUrl);
  ~Host();

  void initialise();
  void uninitialise();

  /// Draws some habits, lets the threads loose with them, and names them.
  std::string runWild(bool mayRestart);
  /// Joins the threads, resumes on Wi-Fi, and stops the tasks that are not worth waiting for.
  void calmDown();

  /// Answers whether the engine took it.
  bool start(const Order& order);
  const Ledger& ledger() const { return ledger_; }

 private:
  struct Habit {
    const char* name;
    void (Host::*act)(Dice&);
    uint32_t everyMs;  // On average, for each thread.
  };
  static const Habit kHabits[];

  static HostCallbacks callbacks();
  template <typename Check>
  void inCallback(Check check);
  void actInCallback();
  void keepCalling(Dice dice, const std::vector<Habit>& habits);
  void stop(const Ledger::Running& task);

  void startAny(Dice& dice);
  void startAbsurd(Dice& dice);
  void flood(Dice& dice);
  void stopAny(Dice& dice);
  void stopAll(Dice& dice);
  void pause(Dice& dice);
  void changeNetwork(Dice& dice);
  void restart(Dice& dice);
  void useTheRest(Dice& dice);

  Dice dice_;
  Dice callback_dice_;  // Callbacks come one at a time.
  const HostInitParam param_;
  const std::string base_url_;
  Ledger ledger_;
  std::atomic<bool> wild_ = false;
  std::atomic<bool> in_callback_ = false;
  std::atomic<int> net_state_ = orvane_pcdn::kNetWifi;
  std::mutex restart_mutex_;
  std::vector<std::thread> callers_;
  test::LoadedLibrary engine_;
};

}  // namespace soak
