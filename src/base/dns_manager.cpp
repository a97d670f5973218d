/*
 * Runs requests through a queue that the thread empties on its next pass. A host with known
 * addresses is answered from memory; another gets a look-up, which later passes poll until it is
 * done. A success is stored and announced, a temporary failure is scheduled for retry, and other
 * failures are announced with empty lists. One lock covers requests, look-ups, retries and
 * handlers, the other the stored addresses; where both are needed, the request lock comes first.
 */
#include "base/dns_manager.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/utils.h"

namespace kelt_pcdn {
namespace {

constexpr size_t kMaxPendingHosts = 31;
constexpr uint32_t kRetryPauseMs = 1000;
// How often the thread looks: for answers while look-ups run, for retries that come due, and otherwise only when
// asked, since a request wakes it at once.
constexpr uint32_t kAnswerPollMs = 20;
constexpr uint32_t kRetryPollMs = 100;
constexpr uint32_t kIdlePollMs = 1000;

template <typename List, typename Value>
bool holds(const List& list, const Value& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

DnsManager::DnsManager(std::vector<std::string> builtInHosts, IDnsResolveCallBack* globalHandler)
    : XThread("pcdn_dns", 0), built_in_hosts_(std::move(builtInHosts)), global_handler_(globalHandler) {}

DnsManager::~DnsManager() {
  // The thread uses this class's members and overrides, so it must end before they are destroyed.
  stopThread();
  LOG_NOTICE("end of DnsManager destruction");
}

void DnsManager::addTaskHosts(const std::string& host, IDnsResolveCallBack* handler) {
  const AutoLock guard(request_lock_);
  registerHandler(host, handler);
  LOG_NOTICE("[dns] addTaskHosts host %s", host);
  // A host queued, in look-up or awaiting a retry has an answer coming, and the handler registered
  // above will hear it. Registering first, under the same lock, leaves no gap in which that answer
  // could slip past.
  if (holds(pending_, host) || isLookedUp(host) || retry_stamps_.contains(host)) return;
  if (pending_.size() >= kMaxPendingHosts || host.empty()) {
    LOG_ERROR("[dns] bug!!! in addTaskHosts, size %zu %zu", host.size(), pending_.size());
    return;
  }
  pending_.push_back(host);
  wakeUp();
}

void DnsManager::registerHandler(const std::string& host, IDnsResolveCallBack* handler) {
  if (handler == nullptr) return;
  const AutoLock guard(request_lock_);
  auto& handlers = handlers_[host];
  if (holds(handlers, handler)) return;
  handlers.push_back(handler);
  LOG_NOTICE("[dns] registerHandler host %s handler %p", host, handler);
}

// Takes the lock that forEachHandler holds during its calls, so a removal from another thread
// waits for the running call to end. From inside a callback the recursive lock lets it through,
// and the walk then skips the removed handler.
void DnsManager::removeHandler(IDnsResolveCallBack* handler) {
  const AutoLock guard(request_lock_);
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    auto& [host, handlers] = *entry;
    if (std::erase(handlers, handler) != 0) LOG_NOTICE("[dns] removeHandler host %s handler %p", host, handler);
    entry = handlers.empty() ? handlers_.erase(entry) : std::next(entry);
  }
}

void DnsManager::eraseFrontHostIp(const std::string& host) {
  const AutoLock guard(host_lock_);
  const auto found = hosts_.find(host);
  if (found == hosts_.end() || found->second.empty()) return;
  LOG_INFO("[dns] erase host %s ip %s", host, found->second.front().ipString());
  // May leave an empty list under the host, which knownAddresses treats as unknown.
  found->second.pop_front();
}

void DnsManager::setHostIp(const std::string& host, const Addresses& addresses) {
  {
    // Released before the handlers are told: notifying takes request_lock_, and holding host_lock_
    // meanwhile would reverse the lock order and risk a deadlock.
    const AutoLock guard(host_lock_);
    hosts_[host] = addresses;
  }
  notifyHandlers(host, addresses);
  LOG_NOTICE("[dns] set host ip host %s, ipSize %zu", host, addresses.size());
}

void DnsManager::onCreate() {
  for (const std::string& host : built_in_hosts_) addTaskHosts(host, nullptr);
}

void DnsManager::onThreadRun(uint32_t now) {
  for (const std::string& host : takeDueHosts(now)) {
    if (const Addresses known = knownAddresses(host); !known.empty()) {
      LOG_NOTICE("[dns] host %s already parser success,skip dns parser", host);
      notifyHandlers(host, known);
    } else {
      startLookup(host);
    }
  }
  // The answers have already been moved out of the shared list, so storing and announcing them
  // starts without the request lock.
  for (const auto& [host, answer] : takeAnswers()) useAnswer(host, answer);

  const AutoLock guard(request_lock_);
  // Chosen after the answers are used, so a retry scheduled in this pass counts. One running
  // look-up gives 20 ms even if retries wait as well; with retries alone it is 100 ms.
  setInterval(!lookups_.empty() ? kAnswerPollMs : !retry_stamps_.empty() ? kRetryPollMs : kIdlePollMs);
}

void DnsManager::onStop() {
  {
    const AutoLock guard(request_lock_);
    lookups_.clear();
  }
  XThread::onStop();
}

std::vector<std::string> DnsManager::takeDueHosts(uint32_t now) {
  const AutoLock guard(request_lock_);
  // Emptying the queue here also restarts the count towards the limit of 31 in addTaskHosts.
  std::vector<std::string> due = std::exchange(pending_, {});
  // The predicate also collects: a due host leaves the map whether or not it is still wanted,
  // while one whose time has not come stays untouched.
  std::erase_if(retry_stamps_, [&](const auto& retry) {
    const auto& [host, stamp] = retry;
    if (!common::timeReached(now, stamp)) return false;
    // Offline, every name ever asked for would otherwise be retried for good.
    if (handlers_.contains(host) || global_handler_ != nullptr || holds(built_in_hosts_, host)) due.push_back(host);
    return true;
  });
  return due;
}

void DnsManager::startLookup(const std::string& host) {
  LOG_NOTICE("[dns] %s %d process host: %s", __func__, __LINE__, host);
  // Built before the request lock is taken, so a slow start does not block threads that call
  // addTaskHosts.
  platform::NameLookup lookup(host);  // A test's override answers here, and may take its time.
  if (lookup.isWaiting()) {
    LOG_NOTICE("[dns] host %s waits, %zu look-ups run in the process", host, platform::NameLookup::kMostInFlight);
  }
  const AutoLock guard(request_lock_);
  // While the look-up was being built, the host was in neither the queue nor the list, so it could
  // be queued again. The next pass may then build a second look-up, which is dropped here if the
  // first still runs.
  if (!isLookedUp(host)) lookups_.emplace_back(host, std::move(lookup));
}

bool DnsManager::isLookedUp(const std::string& host) const {
  return std::any_of(lookups_.begin(), lookups_.end(), [&](const auto& lookup) { return lookup.first == host; });
}

DnsManager::Answers DnsManager::takeAnswers() {
  Answers answers;
  const AutoLock guard(request_lock_);
  for (auto entry = lookups_.begin(); entry != lookups_.end();) {
    auto& [host, lookup] = *entry;
    if (!lookup.isDone()) {
      ++entry;
      continue;
    }
    // Must come before the erase, which destroys the entry that `host` and `lookup` refer to.
    answers.emplace_back(host, lookup.answer());
    entry = lookups_.erase(entry);
  }
  return answers;
}

DnsManager::Addresses DnsManager::knownAddresses(const std::string& host) {
  const AutoLock guard(host_lock_);
  if (const auto found = hosts_.find(host); found != hosts_.end() && !found->second.empty()) return found->second;
  // A host that is itself an IP address is its own answer and needs no look-up.
  if (common::SockAddr literal; literal.setIp(host)) return {literal.getIPAddress()};
  return {};
}

bool DnsManager::getHost1(const std::string& host) {
  LOG_NOTICE("[dns] %s %d process host: %s", __func__, __LINE__, host);
  const platform::Resolution answer = platform::resolve(host, platform::ResolveMode::kIpv4Only);
  // Unlike useAnswer, this reports a temporary failure to the handlers at once and schedules no
  // retry.
  if (answer.status != platform::Resolution::Status::kOk) {
    LOG_ERROR("[dns] %s %d host %s gethostbyname failed", __func__, __LINE__, host);
    notifyHandlers(host, {});
    return false;
  }
  for (const auto& address : answer.addresses) {
    const uint32_t ipv4 = platform::ipv4Of(address);
    LOG_INFO("[dns] %s %d host %s dns result (%u %s)", __func__, __LINE__, host, ipv4, Utils::ipToString(ipv4));
  }
  storeAnswer(host, answer);
  return true;
}

bool DnsManager::getHost2(const std::string& host) {
  LOG_NOTICE("[dns] %s %d process host: %s", __func__, __LINE__, host);
  return useAnswer(host, platform::resolve(host));
}

bool DnsManager::useAnswer(const std::string& host, const platform::Resolution& answer) {
  if (answer.status == platform::Resolution::Status::kOk) {
    storeAnswer(host, answer);
    return true;
  }
  LOG_ERROR("[dns] host %s getaddrinfo failed: %d %s", host, answer.error, answer.errorText);
  // The handlers hear nothing yet, since the retry will bring them an answer. Other failures are
  // final for this request and reach them as empty lists.
  if (answer.status == platform::Resolution::Status::kTryAgain) {
    retryLater(host);
  } else {
    notifyHandlers(host, {});
  }
  return false;
}

void DnsManager::storeAnswer(const std::string& host, const platform::Resolution& answer) {
  const Addresses addresses(answer.addresses.begin(), answer.addresses.end());
  for (const auto& address : addresses) LOG_DEBUG("[dns] dns result.(%s %s)", host, address.ipString());
  if (!addresses.empty()) setHostIp(host, addresses);
}

void DnsManager::retryLater(const std::string& host) {
  LOG_NOTICE("[dns] try parser DNS %s again", host);
  const AutoLock guard(request_lock_);
  std::erase(pending_, host);  // Asked for again during the lookup: the retry answers that too.
  // While this entry exists, addTaskHosts does not queue the host again. A failure at 5000 comes
  // due at 6000 and is picked up by the first pass from then on.
  retry_stamps_[host] = nowMs() + kRetryPauseMs;
}

// Walks a copy, and skips whoever an earlier call has removed.
template <typename Function>
void DnsManager::forEachHandler(const std::string& host, Function call) {
  const AutoLock guard(request_lock_);
  const auto registered = handlers_.find(host);
  if (registered == handlers_.end()) return;
  // A handler may register or remove handlers from within its call, as the lock is recursive. That
  // could invalidate iterators into the live list or erase the host's entry, hence the copy and
  // the fresh find for each handler.
  for (IDnsResolveCallBack* handler : std::vector(registered->second)) {
    const auto current = handlers_.find(host);
    if (current != handlers_.end() && holds(current->second, handler)) call(*handler);
  }
}

void DnsManager::notifyHandlers(const std::string& host, const Addresses& addresses) {
  std::deque<uint32_t> ipv4s;
  for (const common::IPAddress& address : addresses) {
    // A host with IPv6 addresses alone yields an empty IPv4 list here, so onDnsResolved can report
    // nothing although the look-up succeeded; onDnsResolvedAddrs still gets the full list.
    if (address.isV4Mapped()) ipv4s.push_back(address.ipv4());
  }
  if (global_handler_ != nullptr) {
    global_handler_->onDnsResolved(host, ipv4s);
  } else {
    forEachHandler(host, [&](IDnsResolveCallBack& handler) { handler.onDnsResolved(host, ipv4s); });
  }
  forEachHandler(host, [&](IDnsResolveCallBack& handler) { handler.onDnsResolvedAddrs(host, addresses); });
}

}  // namespace kelt_pcdn
