#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// An IPv6 address in network order; IPv4 addresses are mapped (::ffff:a.b.c.d).
using IpBytes = std::array<uint8_t, 16>;

struct Endpoint {
  IpBytes ip{};
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

// An IPv4 value holds the first octet in its least significant byte.
constexpr IpBytes mapIpv4(uint32_t ipv4) {
  const auto octet = [ipv4](int index) { return static_cast<uint8_t>(ipv4 >> (8 * index)); };
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, octet(0), octet(1), octet(2), octet(3)};
}
constexpr uint32_t ipv4Of(const IpBytes& ip) {
  return uint32_t{ip[12]} | uint32_t{ip[13]} << 8 | uint32_t{ip[14]} << 16 | uint32_t{ip[15]} << 24;
}
constexpr bool isV4Mapped(const IpBytes& ip) { return ip == mapIpv4(ipv4Of(ip)); }

/// Takes the classic short and hexadecimal forms too, and refuses 255.255.255.255.
std::optional<uint32_t> parseIpv4(const std::string& text);
std::optional<IpBytes> parseIpv6(const std::string& text);
std::string ipv6Text(const IpBytes& ip);

/// The IPv4 address of the first interface that is up and not loopback; 0 when there is none.
uint32_t firstAdapterIpv4();

}  // namespace platform
