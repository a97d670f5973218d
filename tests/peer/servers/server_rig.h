#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dns_manager.h"
#include "base/event_bus.h"
#include "base/time_stamp.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/servers/server_context.h"
#include "stats/stats_registry.h"
#include "support/log_capture.h"
#include "testnet/loopback.h"

namespace kelt_pcdn::main_access {

// A name that resolves to these addresses, or not at all.
inline platform::ResolverOverride::Lookup resolvesTo(std::vector<uint32_t> ips) {
  return [ips = std::move(ips)](const std::string& /*host*/) {
    platform::Resolution answer;
    if (ips.empty()) answer.status = platform::Resolution::Status::kFailed;
    for (const uint32_t ip : ips) answer.addresses.push_back(platform::mapIpv4(ip));
    return answer;
  };
}

// One client of the servers among its real collaborators. The clock stands still until a test moves it, and wraps
// a few seconds into the test.
template <typename Client>
class ServerRig : public testing::Test {
 protected:
  static constexpr uint32_t kAppId = 77;

  ServerRig() {
    clock_.advanceToStamp(UINT32_MAX - 4321);
    listener_.RegisterHandler(EventType::kAny, [this](const BaseEvent& event) {
      events_.push_back(event.type);
      onEvent(event);
    });
    dns_.startThread();
  }
  void TearDown() override {
    main_.call([this] { client_.reset(); });
    dns_.stopThread();
  }

  virtual void onEvent(const BaseEvent& /*event*/) {}

  ServerContext context() { return {main_.get(), config_, config_mgr_, *info_, stats_, dns_}; }
  size_t eventCount(EventType type) {
    return main_.call([&] { return static_cast<size_t>(std::count(events_.begin(), events_.end(), type)); });
  }

  // Moves the clock between two tasks, and returns when the timers that fell due have run.
  void advance(uint32_t ms) {
    main_.call([&] { clock_.advance(ms); });
    main_.call([] {});
  }
  void tick(int count) {
    for (int i = 0; i < count; ++i) advance(1000);
  }
  // Lets time pass in steps. Sockets keep real time, so this bounds from below only.
  [[nodiscard]] bool runUntil(const std::function<bool()>& condition, uint32_t stepMs) {
    return test::waitUntil([&] { return condition() || (advance(stepMs), false); });
  }
  // Waits until the log holds the text that often.
  [[nodiscard]] bool logged(const std::string& text, size_t times = 1) const {
    return test::waitUntil([&] { return occurrences(test::readFile(log_.path()), text) >= times; });
  }
  static size_t occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  std::unique_ptr<SdkInfo> makeInfo() const {
    SdkInitParam param;
    param.appId = kAppId;
    param.logDir = log_.dir().path();
    param.curNetState = PcdnNetworkState::kWifi;
    auto info = std::make_unique<SdkInfo>();
    info->init(param);
    return info;
  }

  platform::ManualClock clock_{platform::ManualClock::Mode::kFrozen};
  test::LogCapture log_{LogLevel::kDebug};
  const std::unique_ptr<SdkInfo> info_ = makeInfo();
  ConfigMgr config_mgr_{*info_};
  ServerConfig& config_ = config_mgr_.getServerConfig();
  StatsRegistry stats_{config_, *info_};
  DnsManager dns_;
  EventHandler listener_;
  std::vector<EventType> events_;
  test::RunningThread main_;
  std::unique_ptr<Client> client_;
};

}  // namespace kelt_pcdn::main_access
