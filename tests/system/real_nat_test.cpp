#include <gtest/gtest.h>

#include "support/host_setup.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/loaded_library.h"
#include "system/net_namespace.h"
#include "testnet/download.h"
#include "testnet/test_network.h"

// The engine and an edge node, each behind one of Linux's own NATs:
//
//   engine ------- router ======= internet ======= router ------- edge node
//   127.30.1.2     127.20.1.2     127.10.0.x       127.20.2.2     127.30.2.2
namespace {

using test::NetNamespace;

constexpr const char* kFileName = "movie.mp4";
constexpr uint64_t kFileSize = 2'000'000;
constexpr uint64_t kEdgeId = 9001;
constexpr uint8_t kPortRestrictedNat = 5;

/// A host behind a router that masquerades it.
struct Home {
  Home(const NetNamespace& internet, int number, const std::string& masquerade) {
    const std::string suffix = std::to_string(number);
    internet.attach(router, "home" + suffix, "127.20." + suffix);
    router.attach(host, "lan", "127.30." + suffix);
    // A punch that arrives before ours has left must be dropped, not answered: connection tracking would remember it,
    // and give our own packets another port.
    router.run(kelt_pcdn::formatText(R"(nft '
        table ip home {
          chain translate { type nat hook postrouting priority srcnat; oifname "uplink" %s; }
          chain input { type filter hook input priority filter; iifname "uplink" drop; }
          chain forward { type filter hook forward priority filter; iifname "uplink" ct state new drop; }
        }')",
                                     masquerade));
  }

  NetNamespace router;
  NetNamespace host;
};

/// The whole picture, with a download of the file started.
class TwoHomes {
 public:
  explicit TwoHomes(const std::string& masquerade)
      : engine_home_(internet_, 1, masquerade), edge_home_(internet_, 2, masquerade) {
    startServers();
    startEdgeNode();
    startEngine();
  }

  const testnet::Download& download() const { return download_; }
  testnet::EdgeCounters edgeCounters() const { return edge_->counters(); }

 private:
  void startServers() {
    internet_.run("ip address add 127.10.0.0/24 dev lo scope global");
    const NetNamespace::Inside inside(internet_);
    const auto ipOf = [](uint8_t host) { return common::SockAddr("127.10.0." + std::to_string(host)).ipv4(); };
    network_.emplace(testnet::NetworkOptions{.edgeNodes = 0, .ipOf = ipOf});
    network_->applyEnvironment();
  }

  void startEdgeNode() {
    const NetNamespace::Inside inside(edge_home_.host);
    testnet::StunServer& stun = network_->stun();
    edge_.emplace(common::SockAddr("127.30.2.2"), kEdgeId);
    edge_->addResource(network_->resId(kFileName), kFileName, kFileSize);
    edge_->registerWith(stun.address());
    ASSERT_TRUE(test::waitUntil([&] { return !stun.addressOf(kEdgeId).isEmpty(); }));
    ASSERT_EQ(stun.addressOf(kEdgeId).ipString(), "::ffff:127.20.2.2");

    auto record = testnet::Tracker::recordOf(kEdgeId, stun.addressOf(kEdgeId), stun.address());
    record.localIp = edge_->address().ipv4();
    record.natType = kPortRestrictedNat;
    network_->tracker().adjust([&](auto& knobs) { knobs.files[kFileName] = {.size = kFileSize, .peers = {record}}; });
  }

  void startEngine() {
    const NetNamespace::Inside inside(engine_home_.host);
    HostInitParam param = test::hostInitParam(dir_.path());
    param.appId = network_->appId();
    const HostCallbacks callbacks = testnet::Download::callbacks();
    ASSERT_TRUE(library_->SetCallbacks(&callbacks) && library_->InitDownEngine(&param));
    ASSERT_TRUE(network_->waitForEngine());
    library_->StartTask(network_->url(kFileName).c_str(), 0, kFileSize - 1, &download_);
  }

  NetNamespace internet_;
  Home engine_home_;
  Home edge_home_;
  std::optional<testnet::TestNetwork> network_;
  std::optional<testnet::EdgeNode> edge_;
  test::TempDir dir_;
  testnet::Download download_{kFileName, 0, kFileSize - 1};
  test::LoadedLibrary library_;
};

class RealNat : public testing::Test {
 protected:
  void SetUp() override {
    if (!NetNamespace::isPermitted()) GTEST_SKIP() << "making network namespaces takes CAP_SYS_ADMIN: run as root";
  }
};

TEST_F(RealNat, ADownloadGoesThroughThePunchedHole) {
  const TwoHomes homes("masquerade");
  EXPECT_EQ(homes.download().outcome(), "complete");
  EXPECT_GT(homes.edgeCounters().calls, 0U);
}

TEST_F(RealNat, BetweenTwoSymmetricNatsTheTaskEndsInOneError) {
  const TwoHomes homes("masquerade fully-random");
  EXPECT_TRUE(homes.download().outcome().starts_with("error")) << homes.download().outcome();
  EXPECT_EQ(homes.download().receivedBytes(), 0U);
  EXPECT_GT(homes.edgeCounters().calls, 0U);
  EXPECT_EQ(homes.edgeCounters().punches, 0U);
}

}  // namespace
