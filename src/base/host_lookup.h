#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/dns_manager.h"
#include "base/task_scope.h"

namespace kelt_pcdn {

// Looks up the name of a server farm for the one client that walks its addresses, and brings the answers from
// "pcdn_dns" to the client's thread. It hears every answer for that name, also those that others asked for.
//
// The DNS manager keeps the addresses that it once heard for as long as the engine runs. A client whose every
// address has failed therefore asks afresh: the stored addresses are forgotten, and the resolver is asked again.
// On the client's thread, apart from the answers.
class HostLookup final : private IDnsResolveCallBack {
 public:
  // The list is empty after a failure.
  using Handler = std::function<void(const std::deque<uint32_t>& ipv4s)>;

  HostLookup(DnsManager& dns, std::shared_ptr<common::WorkThread> thread, std::string host, Handler handler);
  ~HostLookup() override { dns_.removeHandler(this); }

  const std::string& host() const { return host_; }

  // Answered from what the DNS manager knows, when it knows the name.
  void ask(uint32_t now);
  // After every address of the answers has failed. A name that gave nothing usable is worth asking again, since its
  // answer may change, but not at once: each time in a row the next request waits twice as long, up to 5 minutes.
  void askAfresh(uint32_t now);
  // After an address of the name served, and after a change of network: the next request waits a second again.
  void restartPause();
  // One request at a time, and at most one a second, or after the pause: the DNS manager's queue is short, and
  // every download's host name waits in it too. It drops a request without a word when that queue is full, so one
  // that has had no answer for 10 s no longer counts.
  bool mayAsk(uint32_t now) const;
  // From a request until its answer has reached the client's thread.
  bool awaitsAnswer() const { return outstanding_; }

 private:
  void onDnsResolved(const std::string& host, const std::deque<uint32_t>& ipv4s) override;
  void onDnsResolvedAddrs(const std::string& host, const DnsManager::Addresses& addresses) override;

  DnsManager& dns_;
  const std::string host_;
  const Handler handler_;

  std::optional<uint32_t> last_ask_;
  uint32_t pause_ms_;
  bool outstanding_ = false;
  std::atomic<size_t> stored_ = 0;  // how many addresses of every family the manager holds for the name

  common::TaskScope work_;
};

}  // namespace kelt_pcdn
