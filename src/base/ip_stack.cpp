#include "base/ip_stack.h"

#include <algorithm>

#include "base/critical_section.h"
#include "base/time_stamp.h"
#include "platform/resolver.h"
#include "platform/socket.h"

namespace kelt_pcdn {
namespace {

constexpr uint16_t kProbePort = 80;
constexpr uint32_t kCacheLifeMs = 10000;
constexpr size_t kNat64PrefixLength = 12;

CriticalSection state_lock;
IpStack cached_stack = IpStack::kNone;
uint32_t cache_stamp = 0;
platform::IpBytes nat64_prefix{0x00, 0x64, 0xFF, 0x9B};
uint32_t nat64_scope_id = 0;

IpStack stackOf(bool ipv4, bool ipv6) { return static_cast<IpStack>((ipv4 ? 1 : 0) | (ipv6 ? 2 : 0)); }

bool isRouted(const std::string& ip) {
  common::SockAddr target;
  return target.setIp(ip, kProbePort) && platform::hasRouteTo(target.endpoint());
}

}  // namespace

const char* getIpStackName(IpStack stack) {
  switch (stack) {
    case IpStack::kNone: return "[stack-none]";
    case IpStack::kIpv4: return "[stack-ipv4]";
    case IpStack::kIpv6: return "[stack-ipv6]";
    case IpStack::kDual: return "[stack-dual]";
  }
  return "[stack-unknown]";
}

IpStack getIpStack(const Settings& settings) {
  return stackOf(isRouted(settings.probeIpv4), isRouted(settings.probeIpv6));
}

IpStack getIpStackCached(const Settings& settings) {
  const AutoLock guard(state_lock);
  const uint32_t now = nowMs();
  if (cached_stack == IpStack::kNone || now - cache_stamp >= kCacheLifeMs) {
    cached_stack = getIpStack(settings);
    cache_stamp = now;
  }
  return cached_stack;
}

IpStack discoverNat64Prefix(const Settings& settings) {
  const auto answer = platform::resolve(settings.probeIpv4, platform::ResolveMode::kConfiguredFamilies);
  bool ipv4 = false;
  bool ipv6 = false;
  const AutoLock guard(state_lock);
  for (const platform::IpBytes& address : answer.addresses) {
    if (platform::isV4Mapped(address)) {
      ipv4 = true;
    } else {
      ipv6 = true;
      nat64_prefix = address;
      nat64_scope_id = answer.scopeId;
    }
  }
  return stackOf(ipv4, ipv6);
}

uint32_t getNat64ScopeId() {
  const AutoLock guard(state_lock);
  return nat64_scope_id;
}

common::IPAddress synthesizeNat64Address(uint32_t ipv4) {
  platform::IpBytes address = platform::mapIpv4(ipv4);
  const AutoLock guard(state_lock);
  std::copy_n(nat64_prefix.begin(), kNat64PrefixLength, address.begin());
  return common::IPAddress(address);
}

}  // namespace kelt_pcdn
