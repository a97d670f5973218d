#include "base/sock_addr.h"

#include <gtest/gtest.h>

#include "base/ip_stack.h"
#include "base/server_ip_mgr.h"
#include "platform/resolver.h"

namespace common {
namespace {

TEST(SockAddr, ParsesAndPrints) {
  const std::pair<const char*, const char*> cases[] = {{"1.2.3.4:5000", "::ffff:1.2.3.4:5000"},
                                                       {"1.2.3.4", "::ffff:1.2.3.4:0"},
                                                       {"127.1:65535", "::ffff:127.0.0.1:65535"},
                                                       {"[::1]:443", "[::1]:443"},
                                                       {"[::1]", "[::1]:0"},
                                                       {"1.2.3.4:65536", nullptr},
                                                       {"1.2.3.4:-1", nullptr},
                                                       {"1.2.3.4:", nullptr},
                                                       {"fe80::1", nullptr},
                                                       {"255.255.255.255", nullptr},
                                                       {"1.2.3.4 x", nullptr},
                                                       {"", nullptr}};
  for (const auto& [text, printed] : cases) {
    SockAddr address;
    EXPECT_EQ(address.parse(text), printed != nullptr) << text;
    EXPECT_EQ(address.Format(), printed != nullptr ? printed : "[::]:0") << text;
  }
  EXPECT_EQ(SockAddr("1.2.3.4:1").ipv4(), 0x04030201U);
}

// A datagram to the any-address reaches this very machine, and one to a group reaches whoever joined it.
TEST(SockAddr, OnlyAnAddressOfOneHostWithAPortIsUsable) {
  const std::pair<SockAddr, bool> cases[] = {
      {SockAddr("1.2.3.4:80"), true},
      {SockAddr("127.0.0.1:80"), true},
      {SockAddr("[::1]:80"), true},
      {SockAddr("[fe80::1]:80"), true},
      {SockAddr("223.255.255.255:80"), true},
      {SockAddr("240.0.0.1:80"), true},
      {SockAddr("[::ffff:1.2.3.4]:80"), true},
      {SockAddr("1.2.3.4:0"), false},
      {SockAddr(), false},
      {SockAddr("[::]:80"), false},
      {SockAddr("0.0.0.0:80"), false},
      {SockAddr("[::ffff:0.0.0.0]:80"), false},
      {SockAddr(0, 80), false},
      {SockAddr("224.0.0.1:80"), false},
      {SockAddr("239.255.255.250:1900"), false},
      {SockAddr("[::ffff:239.1.2.3]:80"), false},
      {SockAddr("[ff02::1]:80"), false},
      {SockAddr("[ff0e::101]:80"), false},
      {SockAddr(0xFFFFFFFF, 80), false},
      {SockAddr("[::ffff:255.255.255.255]:80"), false},
  };
  for (const auto& [address, usable] : cases) EXPECT_EQ(address.isEmpty(), !usable) << address.Format();
  EXPECT_TRUE(SockAddr("0.0.0.0:80").isAnyAddr());
  EXPECT_FALSE(SockAddr("0.0.0.1:80").isAnyAddr());
}

TEST(IpStack, FollowsTheRoutesAndTheNat64Prefix) {
  using namespace kelt_pcdn;
  const Settings settings{.probeIpv4 = "127.0.0.1", .probeIpv6 = "not an address"};
  EXPECT_EQ(getIpStack(settings), IpStack::kIpv4);
  EXPECT_EQ(synthesizeNat64Address(0x04030201).ipString(), "64:ff9b::102:304");

  const platform::ResolverOverride nat64(
      [](const std::string&) { return platform::Resolution{.addresses = {*platform::parseIpv6("2001:db8::7f00:1")}}; });
  EXPECT_EQ(discoverNat64Prefix(settings), IpStack::kIpv6);
  EXPECT_EQ(synthesizeNat64Address(0x04030201).ipString(), "2001:db8::102:304");
}

TEST(ServerIPMgr, SkipsFailedAddressesUntilTheyAreAnnouncedAgain) {
  kelt_pcdn::ServerIPMgr servers;
  EXPECT_FALSE(servers.add({.ip = 9}));
  for (const uint32_t ip : {1, 2, 3}) EXPECT_TRUE(servers.add({.ip = ip, .ports = {80}}));
  servers.setUsed(1, true);
  servers.setUsed(3, true);

  kelt_pcdn::NetAddr chosen;
  uint32_t index = 2;
  ASSERT_TRUE(servers.getNextUnused(chosen, index));
  EXPECT_EQ(std::pair(chosen.ip, index), std::pair(2U, 1U));

  EXPECT_FALSE(servers.add({.ip = 1, .ports = {81}}));
  ASSERT_TRUE(servers.getFirstUnused(chosen));
  EXPECT_EQ(chosen, (kelt_pcdn::NetAddr{.ip = 1, .ports = {80}}));
}

}  // namespace
}  // namespace common
