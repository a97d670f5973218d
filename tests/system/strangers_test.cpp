#include "system/system_fixture.h"
#include "testnet/loopback.h"
#include "testnet/stun_server.h"

namespace test {
namespace {

using Strangers = SystemFixture;

// Another host behind an edge node's NAT speaks under the node's id from its own port of the node's IP, answers there,
// and serves other bytes under the node's resource id. The node's listing names a NAT-traversal server that knows only
// the neighbour, so the call that the engine places through it makes the neighbour punch the engine.
TEST_F(Strangers, ANeighbourBehindAnEdgeNodesNatServesNoneOfItsBytes) {
  constexpr uint64_t kSize = 8 * kMiB;
  const std::string name = "lone.mp4";
  network().addResource(name, kSize, {0});
  testnet::EdgeNode& node = network().edge(0);
  testnet::EdgeNode neighbour(common::SockAddr(node.address().ipv4(), 0), node.peerId());
  neighbour.addResource(network().resId(name), "other.mp4", kSize);
  testnet::StunServer relay(testnet::ownIp(230));
  neighbour.registerWith(relay.address());
  ASSERT_TRUE(waitUntil([&] { return !relay.addressOf(node.peerId()).isEmpty(); }));
  network().tracker().adjust([&](auto& knobs) {
    auto& record = knobs.files[name].peers.at(0);
    record.stunIp = relay.address().ipv4();
    record.stunPort = relay.address().getPort();
  });

  logIn();
  for (int task = 0; task < 2; ++task) {
    EXPECT_EQ(start({.last = kSize - 1, .name = name}).outcome(), "complete") << "task " << task;
  }
  EXPECT_GT(neighbour.counters().calls, 0U);
  EXPECT_EQ(neighbour.counters().bytesServed, 0U);
}

}  // namespace
}  // namespace test
