#include "platform/address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

namespace platform {

std::optional<uint32_t> parseIpv4(const std::string& text) {
  // The classic conversion stops at white space and takes what came before it.
  if (text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) return std::nullopt;
  const in_addr_t address = inet_addr(text.c_str());
  if (address == INADDR_NONE) return std::nullopt;
  return le32toh(address);
}

std::optional<IpBytes> parseIpv6(const std::string& text) {
  IpBytes ip;
  if (inet_pton(AF_INET6, text.c_str(), ip.data()) != 1) return std::nullopt;
  return ip;
}

std::string ipv6Text(const IpBytes& ip) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (isV4Mapped(ip)) {  // Every send is logged, and the system's conversion is several times slower.
    std::string mapped = "::ffff";
    for (size_t i = 12; i < ip.size(); ++i) mapped.append(1, i == 12 ? ':' : '.').append(std::to_string(ip[i]));
    return mapped;
  }
  inet_ntop(AF_INET6, ip.data(), text.data(), text.size());
  return text.data();
}

uint32_t firstAdapterIpv4() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return 0;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(first, freeifaddrs);

  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    const bool usable = (entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) == IFF_UP;
    if (usable && entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      return le32toh(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  return 0;
}

}  // namespace platform
