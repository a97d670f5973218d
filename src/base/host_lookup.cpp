#include "base/host_lookup.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"

namespace kelt_pcdn {
namespace {

constexpr uint32_t kAskRepeatMs = 1000;
constexpr uint32_t kLongestPauseMs = 300000;
constexpr uint32_t kAnswerLostAfterMs = 10000;

}  // namespace

HostLookup::HostLookup(DnsManager& dns, std::shared_ptr<common::WorkThread> thread, std::string host, Handler handler)
    : dns_(dns),
      host_(std::move(host)),
      handler_(std::move(handler)),
      pause_ms_(kAskRepeatMs),
      work_(std::move(thread)) {}

void HostLookup::ask(uint32_t now) {
  last_ask_ = now;
  outstanding_ = true;
  dns_.addTaskHosts(host_, this);
}

// Of addresses that another client added behind ours, some may be forgotten too; that costs one more lookup.
void HostLookup::askAfresh(uint32_t now) {
  LOG_INFO("[dns] look up %s afresh, forget %zu stored addresses", host_, stored_.load());
  for (size_t stored = stored_.exchange(0); stored > 0; --stored) dns_.eraseFrontHostIp(host_);
  ask(now);
  pause_ms_ = std::min(pause_ms_ * 2, kLongestPauseMs);
}

void HostLookup::restartPause() { pause_ms_ = kAskRepeatMs; }

bool HostLookup::mayAsk(uint32_t now) const {
  return !last_ask_ || now - *last_ask_ >= (outstanding_ ? kAnswerLostAfterMs : pause_ms_);
}

// On "pcdn_dns".
void HostLookup::onDnsResolved(const std::string& /*host*/, const std::deque<uint32_t>& ipv4s) {
  work_.post([this, ipv4s] {
    outstanding_ = false;
    handler_(ipv4s);
  });
}

// On "pcdn_dns", after onDnsResolved(): the manager hands every handler what it holds for the name.
void HostLookup::onDnsResolvedAddrs(const std::string& /*host*/, const DnsManager::Addresses& addresses) {
  stored_ = addresses.size();
}

}  // namespace kelt_pcdn
