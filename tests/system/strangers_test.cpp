#include <atomic>

#include "system/system_fixture.h"
#include "testnet/loopback.h"
#include "testnet/stun_server.h"
#include "testnet/udp_server.h"

namespace test {
namespace {

using Strangers = SystemFixture;
using common::SockAddr;

// A NAT in front of one edge node, for one engine: what the engine sends to the outside port goes to the node, and
// what the node sends goes to the engine from there. remap() gives the node another outside port, and what still
// comes to the old one is lost.
class RemappingNat {
 public:
  RemappingNat(uint32_t ip, const SockAddr& node)
      : node_(node),
        udp_({SockAddr(ip, 0), SockAddr(ip, 0), SockAddr(ip, 0)},
             [this](const auto& path, const auto& frame) { forward(path, frame); }) {}

  SockAddr outside() const { return udp_.address(outside_); }
  void remap() { outside_ = 2; }

 private:
  void forward(const testnet::Path& path, const vex_vp2p::EasyPackage& frame) {
    if (path.local == udp_.address(0)) {
      if (!engine_.isEmpty()) udp_.sendBytes({outside(), engine_}, frame.bytes());
    } else if (path.local == outside()) {
      engine_ = path.remote;
      udp_.sendBytes({udp_.address(0), node_}, frame.bytes());
    }
  }

  const SockAddr node_;
  std::atomic<size_t> outside_ = 1;
  SockAddr engine_;  // on the server's thread
  testnet::UdpServer udp_;
};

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

// The NAT in front of the only node that holds the file gives it another port in the middle of a task. The node's
// packets come from there at once; once it has answered there, and not at the old port, its transfers go on there,
// before they time out.
TEST_F(Strangers, ATaskGoesOnWhenTheNatOfItsNodeGivesTheNodeAnotherPort) {
  constexpr uint64_t kSize = 8 * kMiB;
  const std::string name = "remapped.mp4";
  network().addResource(name, kSize, {});
  testnet::EdgeNode& node = network().edge(0);
  node.addResource(network().resId(name), name, kSize);
  node.adjust([](EdgeKnobs& knobs) { knobs.bytesPerSecond = 4 * kMiB; });
  RemappingNat nat(testnet::ownIp(231), node.address());
  network().tracker().adjust([&](auto& knobs) {
    knobs.files[name].peers = {testnet::Tracker::recordOf(node.peerId(), nat.outside(), network().stun().address())};
  });

  logIn();
  std::atomic<bool> remapped = false;
  const auto remapOnce = [&](uint64_t) {
    if (!remapped.exchange(true)) nat.remap();
  };
  EXPECT_EQ(start({.last = kSize - 1, .name = name, .hooks = {.onData = remapOnce}}).outcome(), "complete");
  EXPECT_TRUE(remapped);
  EXPECT_EQ(node.counters().bytesServed, kSize);  // the transfers in progress were not asked again
}

}  // namespace
}  // namespace test
