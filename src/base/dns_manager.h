#pragma once

#include <deque>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/critical_section.h"
#include "base/sock_addr.h"
#include "base/xthread.h"
#include "platform/resolver.h"

namespace kelt_pcdn {

/// Hears every answer for the hosts it asked for, on "pcdn_dns"; the lists are empty after a failure.
/// Post the answer to your own thread and return, and call DnsManager::removeHandler before you are destroyed.
class IDnsResolveCallBack {
 public:
  virtual ~IDnsResolveCallBack() = default;

  virtual void onDnsResolved(const std::string& host, const std::deque<uint32_t>& ipv4s) = 0;
  virtual void onDnsResolvedAddrs(const std::string& /*host*/, const std::deque<common::IPAddress>& /*addresses*/) {}
};

/// Resolves host names on the thread "pcdn_dns" and remembers the answers. Any thread may ask. The system's resolver
/// works on threads of its own: "pcdn_dns" waits for no look-up, and a stop gives up the look-ups in progress and
/// drops their answers. A slow name holds up no other while fewer names than platform::NameLookup::kMostInFlight go
/// unanswered in the process; beyond, a name waits for its turn.
class DnsManager : public vexTrans::XThread {
 public:
  using Addresses = std::deque<common::IPAddress>;

  /// `builtInHosts` are resolved as soon as the thread starts. A global handler alone hears every onDnsResolved.
  explicit DnsManager(std::vector<std::string> builtInHosts = {}, IDnsResolveCallBack* globalHandler = nullptr);
  ~DnsManager() override;

  /// Registers the handler (may be null) and queues the host, unless it waits already. With 31 hosts asked for since
  /// the thread last took them, the host is not queued; look-ups in progress, and those waiting for their turn in the
  /// system's resolver, do not count.
  void addTaskHosts(const std::string& host, IDnsResolveCallBack* handler);
  void registerHandler(const std::string& host, IDnsResolveCallBack* handler);
  /// Once it returns, the handler is not being called and never will be.
  void removeHandler(IDnsResolveCallBack* handler);

  /// Forgets the host's first address, after a failed connect. With none left, the next request looks up afresh.
  void eraseFrontHostIp(const std::string& host);
  /// Stores an answer and tells the host's handlers.
  void setHostIp(const std::string& host, const Addresses& addresses);

  /// Look-ups that block the calling thread for as long as the system's resolver takes, so never one that
  /// uninitialisation waits for: for IPv4 alone, and for both families. They store and tell as the thread does.
  bool getHost1(const std::string& host);
  bool getHost2(const std::string& host);

 private:
  using Answers = std::vector<std::pair<std::string, platform::Resolution>>;

  void onCreate() override;
  void onThreadRun(uint32_t now) override;
  void onStop() override;

  std::vector<std::string> takeDueHosts(uint32_t now);
  void startLookup(const std::string& host);
  bool isLookedUp(const std::string& host) const;  // under request_lock_
  Answers takeAnswers();
  bool useAnswer(const std::string& host, const platform::Resolution& answer);
  Addresses knownAddresses(const std::string& host);
  void storeAnswer(const std::string& host, const platform::Resolution& answer);
  void retryLater(const std::string& host);
  void notifyHandlers(const std::string& host, const Addresses& addresses);
  template <typename Function>
  void forEachHandler(const std::string& host, Function call);

  const std::vector<std::string> built_in_hosts_;
  IDnsResolveCallBack* const global_handler_;

  CriticalSection request_lock_;  // Held while handlers run; taken before host_lock_.
  std::vector<std::string> pending_;
  std::list<std::pair<std::string, platform::NameLookup>> lookups_;  // Hosts being looked up, in request order.
  std::map<std::string, uint32_t> retry_stamps_;  // Hosts that failed for the moment, and when to try again.
  std::map<std::string, std::vector<IDnsResolveCallBack*>> handlers_;

  CriticalSection host_lock_;
  std::map<std::string, Addresses> hosts_;
};

}  // namespace kelt_pcdn
