#pragma once

#include <cstdint>

#include "base/settings.h"
#include "base/sock_addr.h"

// Which IP versions reach the outside. Only routes are looked up; nothing is sent.
namespace kelt_pcdn {

enum class IpStack : uint32_t { kNone = 0, kIpv4 = 1, kIpv6 = 2, kDual = 3 };

constexpr bool hasIpv6(IpStack stack) { return stack == IpStack::kIpv6 || stack == IpStack::kDual; }
const char* getIpStackName(IpStack stack);

IpStack getIpStack(const Settings& settings);
/// Keeps any answer but kNone for ten seconds.
IpStack getIpStackCached(const Settings& settings);

/// Looks the IPv4 probe target up; an IPv6 answer shows the network's NAT64 prefix, which is then kept. Blocks.
IpStack discoverNat64Prefix(const Settings& settings);
uint32_t getNat64ScopeId();
/// The address under the discovered prefix, or else under 64:ff9b::.
common::IPAddress synthesizeNat64Address(uint32_t ipv4);

/// The IPv4 address of the first interface that is up and not loopback; 0 when there is none.
inline uint32_t firstAdapterIp() { return platform::firstAdapterIpv4(); }

}  // namespace kelt_pcdn
