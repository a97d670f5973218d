#include "base/sock_addr.h"

#include <charconv>

#include "base/format.h"
#include "base/utils.h"

namespace common {
namespace {

/// The leading number, after white space and a plus sign.
std::optional<uint16_t> parsePort(std::string_view text) {
  text = kelt_pcdn::Utils::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  uint16_t port = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc()) return std::nullopt;
  return port;
}

constexpr uint8_t kIpv6Multicast = 0xFF;  // ff00::/8
constexpr uint8_t kIpv4MulticastMask = 0xF0;
constexpr uint8_t kIpv4Multicast = 0xE0;  // 224.0.0.0/4
constexpr uint32_t kIpv4Broadcast = 0xFFFFFFFF;

}  // namespace

bool IPAddress::isUnicast() const {
  if (isAny()) return false;
  if (!isV4Mapped()) return bytes_[0] != kIpv6Multicast;
  return (bytes_[12] & kIpv4MulticastMask) != kIpv4Multicast && ipv4() != kIpv4Broadcast;
}

bool SockAddr::parse(std::string_view text) {
  if (text.empty()) return false;
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(']', colon) != std::string_view::npos) return setIp(text, 0);

  if (const auto port = parsePort(text.substr(colon + 1))) return setIp(text.substr(0, colon), *port);
  port_ = 0;
  return false;
}

bool SockAddr::setIp(std::string_view text) {
  if (const auto ipv4 = platform::parseIpv4(std::string(text))) {
    setIpv4(*ipv4);
    return true;
  }
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  const auto ipv6 = platform::parseIpv6(std::string(text));
  if (ipv6) ip_ = IPAddress(*ipv6);
  return ipv6.has_value();
}

bool SockAddr::setIp(std::string_view text, uint16_t port) {
  const bool parsed = setIp(text);
  port_ = parsed ? port : 0;
  return parsed;
}

std::string SockAddr::Format() const {
  using kelt_pcdn::formatText;
  return isV4Mapped() ? formatText("%s:%d", ipString(), port_) : formatText("[%s]:%d", ipString(), port_);
}

}  // namespace common
