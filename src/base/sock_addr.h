#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/address.h"

// An IPv4 value, here and everywhere, is a u32 with the first octet in its least significant byte.
namespace common {

/// An IPv6 address, or an IPv4 address in its mapped form (::ffff:a.b.c.d).
class IPAddress {
 public:
  IPAddress() = default;
  explicit IPAddress(const platform::IpBytes& bytes) : bytes_(bytes) {}
  explicit IPAddress(uint32_t ipv4) : bytes_(platform::mapIpv4(ipv4)) {}

  const platform::IpBytes& bytes() const { return bytes_; }
  bool isV4Mapped() const { return platform::isV4Mapped(bytes_); }
  /// Meaningful for a mapped address.
  uint32_t ipv4() const { return platform::ipv4Of(bytes_); }
  /// The IPv6 text form, also for a mapped address.
  std::string ipString() const { return platform::ipv6Text(bytes_); }
  /// :: or ::ffff:0.0.0.0. The system delivers a datagram for either to this very machine.
  bool isAny() const { return *this == IPAddress() || *this == IPAddress(uint32_t{0}); }
  /// One host: neither the any-address nor a multicast or broadcast address, in either family.
  bool isUnicast() const;

  auto operator<=>(const IPAddress&) const = default;

 private:
  platform::IpBytes bytes_{};
};

/// An IP address and a port.
class SockAddr {
 public:
  SockAddr() = default;
  SockAddr(const IPAddress& ip, uint16_t port) : ip_(ip), port_(port) {}
  SockAddr(uint32_t ipv4, uint16_t port) : ip_(ipv4), port_(port) {}
  explicit SockAddr(const platform::Endpoint& endpoint) : ip_(endpoint.ip), port_(endpoint.port) {}
  /// A text that does not parse leaves the address empty.
  explicit SockAddr(std::string_view text) { parse(text); }

  /// "a.b.c.d", "a.b.c.d:port", "[v6]" or "[v6]:port".
  bool parse(std::string_view text);
  /// IPv4 text, or IPv6 text with or without brackets. The port stays; on failure so does the address.
  bool setIp(std::string_view text);
  /// On failure the port becomes 0.
  bool setIp(std::string_view text, uint16_t port);
  void setIpv4(uint32_t ipv4) { ip_ = IPAddress(ipv4); }
  void set(uint32_t ipv4, uint16_t port) { *this = SockAddr(ipv4, port); }
  void setPort(uint16_t port) { port_ = port; }
  /// The port stays.
  void clear() { ip_ = {}; }

  const IPAddress& getIPAddress() const { return ip_; }
  uint16_t getPort() const { return port_; }
  uint32_t ipv4() const { return ip_.ipv4(); }
  bool isV4Mapped() const { return ip_.isV4Mapped(); }
  bool isAnyAddr() const { return ip_.isAny(); }
  /// Unusable as a destination: no port, or no one host.
  bool isEmpty() const { return port_ == 0 || !ip_.isUnicast(); }
  /// Worth binding to.
  bool hasIpv4OrPort() const { return ipv4() != 0 || port_ != 0; }

  platform::Endpoint endpoint() const { return {ip_.bytes(), port_}; }
  std::string ipString() const { return ip_.ipString(); }
  /// "::ffff:10.0.0.1:80" or "[2001:db8::1]:80".
  std::string Format() const;

  auto operator<=>(const SockAddr&) const = default;

 private:
  IPAddress ip_;
  uint16_t port_ = 0;
};

}  // namespace common
