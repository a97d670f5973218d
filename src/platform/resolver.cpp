#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "platform/process_wide.h"

namespace platform {
namespace {

std::mutex overrides_lock;
ProcessWide<std::vector<std::shared_ptr<ResolverOverride::Lookup>>> overrides;

std::optional<Resolution> askOverrides(const std::string& host) {
  std::unique_lock lock(overrides_lock);
  const auto newestLast = overrides.value;
  lock.unlock();  // A test's lookup may block on purpose.

  for (auto lookup = newestLast.rbegin(); lookup != newestLast.rend(); ++lookup) {
    if (auto answer = (**lookup)(host)) return answer;
  }
  return std::nullopt;
}

void addRecord(Resolution& resolution, const addrinfo& record) {
  if (record.ai_family == AF_INET) {
    const auto& address = *reinterpret_cast<const sockaddr_in*>(record.ai_addr);
    resolution.addresses.push_back(mapIpv4(le32toh(address.sin_addr.s_addr)));
  } else if (record.ai_family == AF_INET6) {
    const auto& address = *reinterpret_cast<const sockaddr_in6*>(record.ai_addr);
    std::memcpy(resolution.addresses.emplace_back().data(), &address.sin6_addr, sizeof(IpBytes));
    resolution.scopeId = address.sin6_scope_id;
  }
}

}  // namespace

Resolution resolve(const std::string& host, ResolveMode mode) {
  if (auto answer = askOverrides(host)) return *answer;

  const addrinfo hints{.ai_flags = mode == ResolveMode::kConfiguredFamilies ? AI_ADDRCONFIG | AI_V4MAPPED : 0,
                       .ai_family = mode == ResolveMode::kIpv4Only ? AF_INET : AF_UNSPEC,
                       .ai_socktype = SOCK_STREAM,
                       .ai_protocol = IPPROTO_TCP};
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &first)) {
    return {.status = error == EAI_AGAIN ? Resolution::Status::kTryAgain : Resolution::Status::kFailed,
            .error = error,
            .errorText = gai_strerror(error)};
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(first, freeaddrinfo);

  Resolution resolution;
  for (const addrinfo* record = first; record != nullptr; record = record->ai_next) addRecord(resolution, *record);
  return resolution;
}

ResolverOverride::ResolverOverride(Lookup lookup) : lookup_(std::make_shared<Lookup>(std::move(lookup))) {
  const std::lock_guard lock(overrides_lock);
  overrides.value.push_back(lookup_);
}

ResolverOverride::~ResolverOverride() {
  const std::lock_guard lock(overrides_lock);
  std::erase(overrides.value, lookup_);
}

}  // namespace platform
