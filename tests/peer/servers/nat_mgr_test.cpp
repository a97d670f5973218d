#include "peer/servers/nat_mgr.h"

#include "base/ip_stack.h"
#include "base/log.h"
#include "peer/servers/server_rig.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/wire_bytes.h"
#include "testnet/nat_type_server.h"

namespace kelt_pcdn::main_access {
namespace {

using common::SockAddr;
using testnet::Nat;
using testnet::NatTypeServer;
using testnet::ownIp;
using vex_vp2p::PtlCmdNatTypeReq;
using vex_vp2p::PtlCmdNatTypeRsp;

class NatMgrTest : public ServerRig<NatMgr> {
 protected:
  void start(const std::string& host = NatTypeServer::kHostName) {
    main_.call([&] {
      client_ = std::make_unique<NatMgr>(context(), host);
      client_->start();
    });
  }
  bool isDone() {
    return main_.call([this] { return client_->isDone(); });
  }
  // Between two steps of the clock the server has its turn, and the client handles what the server sent, so that
  // load cannot pass for a firewall.
  uint32_t result() {
    EXPECT_TRUE(runUntil([this] { return !hearsWhatTheServerSent() || isDone(); }, 50));
    // A marker sent as the test ended may have found its socket closed, so the next test counts on from the markers
    // that were handled. The server has taken every request by now, and the log is written in order, so this line
    // comes after each of them.
    requests_seen_ = server_.udp().count<PtlCmdNatTypeReq>();
    const std::string mark = "[test] result " + std::to_string(++results_);
    main_.call([&] { LOG_INFO("%s", mark); });
    EXPECT_TRUE(logged(mark));
    markers_ = occurrences(test::readFile(log_.path()), markerLine());
    return info_->getNatType();
  }
  // After a new request, a stranger's datagram goes to the socket that sent it. It queues behind the server's answers,
  // and the client names its sender when it drops it, so the line shows that the answers have been handled.
  bool hearsWhatTheServerSent() {
    const size_t requests = server_.udp().count<PtlCmdNatTypeReq>();
    if (requests == requests_seen_) return true;
    requests_seen_ = requests;
    PtlCmdNatTypeRsp marker;
    marker_.sendTo(server_.udp().lastPath().remote, marker);
    const size_t marked = ++markers_;
    const bool heard =
        test::waitUntil([&] { return occurrences(test::readFile(log_.path()), markerLine()) >= marked || isDone(); });
    EXPECT_TRUE(heard) << "the client never handled the marker";
    return heard;
  }
  std::string markerLine() const { return "drop an answer from " + marker_.address().Format(); }
  bool hasRequests(size_t count) {
    return test::waitUntil([&] { return server_.udp().count<PtlCmdNatTypeReq>() == count; });
  }
  void sendFirstRequest() {
    start();
    ASSERT_TRUE(logged("[nat] dns resolve, domain"));
    advance(100);
    ASSERT_TRUE(hasRequests(1));
  }

  NatTypeServer server_{ownIp(1), ownIp(2), Nat::kBlocked};
  const testnet::UdpServer marker_{{SockAddr(ownIp(4), 0)}};
  size_t requests_seen_ = 0;
  size_t markers_ = 0;
  int results_ = 0;
};

TEST_F(NatMgrTest, TellsEachKindOfNatAfterEveryNetworkSwitch) {
  const struct {
    Nat nat;
    bool ownAddress;
    uint32_t type;
    const char* name;
  } cases[] = {
      {Nat::kFullCone, false, 9, "FULL_CONE"},
      {Nat::kIpRestricted, false, 7, "IP_RESTRICT"},
      {Nat::kPortRestricted, false, 5, "PORT_RESTRICT"},
      {Nat::kSymmetric, false, 3, "SYMMETRIC"},
      {Nat::kFullCone, true, 8, "UNKOWN"},
      {Nat::kBlocked, true, 1, "UDP_BLOCKED"},
  };
  start();
  for (const auto& c : cases) {
    server_.setNat(c.nat);
    server_.setPublicIp(c.ownAddress ? firstAdapterIp() : SockAddr("203.0.113.9").ipv4());
    main_.call([&] { client_->onNetWorkSwitch(); });
    EXPECT_EQ(result(), c.type);
    EXPECT_STREQ(NatMgr::natTypeName(c.type), c.name);
  }
  EXPECT_GT(stats_.current().counter(GlobalStat::kNatTypeRecvBytes), 0U);
}

TEST_F(NatMgrTest, SendsAStepThreeTimesAndWaits800MsMore) {
  sendFirstRequest();
  for (int i = 0; i < 9; ++i) advance(100);
  EXPECT_FALSE(isDone());
  advance(100);
  EXPECT_TRUE(isDone());
  EXPECT_EQ(info_->getNatType(), 1U);
  EXPECT_TRUE(hasRequests(3));
}

TEST_F(NatMgrTest, TakesOnlyTheServersAnswerToTheCurrentStep) {
  sendFirstRequest();
  const testnet::Path path = server_.udp().lastPath();
  PtlCmdNatTypeRsp first;
  PtlCmdNatTypeRsp second;
  first.cmd = 1, second.cmd = 2;
  first.natIp = 1;

  testnet::UdpServer stranger({SockAddr(ownIp(3), 0)});
  server_.udp().send(path, second);
  server_.udp().sendBytes(path, test::frameOf(8402));
  server_.udp().send(path, first);
  server_.udp().send(path, first);
  stranger.sendTo(path.remote, second);
  ASSERT_TRUE(logged("not one of the two servers"));
  EXPECT_FALSE(isDone());
  EXPECT_TRUE(hasRequests(2)) << "the repeated answer began no second step";

  server_.udp().send(path, second);
  EXPECT_EQ(result(), 9U);
}

TEST_F(NatMgrTest, LooksTheNameUpAgainAfterATestThatNoServerAnswered) {
  server_.setNat(Nat::kFullCone);
  std::atomic<int> lookups = 0;
  const platform::ResolverOverride moved([&](const std::string& host) -> std::optional<platform::Resolution> {
    if (++lookups > 1) return std::nullopt;  // The servers' own addresses from now on.
    return resolvesTo({ownIp(5), ownIp(6)})(host);
  });
  start();
  EXPECT_EQ(result(), 1U) << "nobody listens at the first two";
  main_.call([&] { client_->onNetWorkSwitch(); });
  EXPECT_EQ(result(), 9U);
  EXPECT_EQ(lookups, 2);
}

TEST_F(NatMgrTest, NeedsTwoAddresses) {
  info_->setNatType(9);
  start(testnet::ownIpText(1));
  EXPECT_EQ(result(), 0U);
  EXPECT_EQ(occurrences(log_.finish(), "sendNatTypeReq"), 0U);
}

TEST_F(NatMgrTest, AFailedLookupOnAnOpenHostIsStillUnknown) {
  server_.setNat(Nat::kFullCone);
  server_.setPublicIp(firstAdapterIp());
  start();
  ASSERT_EQ(result(), 8U);
  dns_.setHostIp(NatTypeServer::kHostName, {common::IPAddress(ownIp(1))});
  ASSERT_TRUE(logged("dns resolve failed, ip size 1"));
  EXPECT_EQ(result(), 0U) << "one less than unknown is not a type";
}

}  // namespace
}  // namespace kelt_pcdn::main_access
