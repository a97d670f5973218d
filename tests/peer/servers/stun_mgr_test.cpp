#include "peer/servers/stun_mgr.h"

#include <atomic>
#include <thread>

#include "peer/peer_events.h"
#include "peer/servers/server_rig.h"
#include "protocol/udp_protocol.h"
#include "protocol/wire_bytes.h"
#include "support/break_socket.h"
#include "testnet/stun_server.h"

namespace kelt_pcdn::main_access {
namespace {

using namespace vex_vp2p;
using common::SockAddr;
using testnet::ownIp;
using testnet::StunServer;

class StunMgrTest : public ServerRig<StunMgr> {
 protected:
  StunMgrTest() {
    udp_->Start();
    main_.call([this] {
      client_ = std::make_unique<StunMgr>(context(), udp_);
      client_->Connect(&listener_);
    });
  }
  void TearDown() override {
    udp_->Stop();
    ServerRig::TearDown();
  }
  void onEvent(const BaseEvent& event) override {
    if (event.type == StunEventSomeOneCallYou::kType) caller_ = static_cast<const StunEventSomeOneCallYou&>(event).node;
  }

  void offer(const ServerList& servers) {
    main_.call([&] { client_->onUpdateAddr(servers); });
    main_.call([] {});
  }
  bool hasAnswers(size_t count) {
    return test::waitUntil([&] { return eventCount(EventType::kStunUpdateNatAddr) == count; });
  }
  // From now on the server answers, also a ping that it has yet to read; so it must have read all that were sent, or
  // two answers could arrive where the test expects one.
  [[nodiscard]] static bool speaksUpAfter(StunServer& server, size_t pingsSent) {
    const bool readAll = test::waitUntil([&] { return server.udp().count<StunPingReq>() >= pingsSent; }) &&
                         server.udp().count<StunPingReq>() == pingsSent;
    server.udp().setSilent(false);
    return readAll;
  }
  // Whether the server's latest ping is its `count`th and was sent just now.
  static bool isPingedNow(StunServer& server, size_t count) {
    return test::waitUntil([&] { return server.udp().count<StunPingReq>() >= count; }) &&
           server.udp().count<StunPingReq>() == count && server.udp().last<StunPingReq>()->sendStamp == nowMs();
  }

  test::RunningThread udp_thread_;
  const std::shared_ptr<common::UdpProtocol> udp_ = std::make_shared<common::UdpProtocol>(udp_thread_.get());
  StunServer server_{ownIp(1)};
  StunServer spare_{ownIp(2)};
  PeerNodeInfo caller_;
};

TEST_F(StunMgrTest, PingsOftenUntilItLearnsThePublicAddress) {
  server_.udp().setSilent(true);
  offer({server_.group()});
  EXPECT_TRUE(isPingedNow(server_, 1));
  tick(15);
  EXPECT_TRUE(isPingedNow(server_, 6));

  server_.udp().setSilent(false);
  server_.setPingResult(-1);
  tick(3);
  ASSERT_TRUE(logged("recv StunPingRsp"));
  EXPECT_FALSE(info_->getLocalAddr().stunConnected);

  server_.setPingResult(0);
  tick(2);
  EXPECT_TRUE(isPingedNow(server_, 8)) << "even a refusal is an answer";
  ASSERT_TRUE(hasAnswers(1));
  const LocalAddr addr = info_->getLocalAddr();
  EXPECT_TRUE(addr.stunConnected);
  EXPECT_EQ(SockAddr(addr.natIp, addr.natPort), server_.addressOf(info_->getMyId()));
  EXPECT_EQ(SockAddr(addr.stunIp, addr.stunPort), server_.address());
  EXPECT_EQ(addr.localPort, udp_->GetLocalPort());
  tick(10);
  EXPECT_TRUE(isPingedNow(server_, 9));
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 0U);
}

// The silence of a server that has never answered counts from the first ping.
TEST_F(StunMgrTest, LeavesServersThatNeverAnswerAndThenAsksForANewList) {
  server_.udp().setSilent(true);
  spare_.udp().setSilent(true);
  offer({server_.group(), spare_.group()});
  tick(19);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 0U);
  tick(1);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 1U);
  EXPECT_TRUE(isPingedNow(spare_, 1));
  tick(5);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 2U);
  EXPECT_EQ(eventCount(EventType::kStunServersExhausted), 1U);

  ASSERT_TRUE(speaksUpAfter(spare_, 3));
  offer({spare_.group()});
  EXPECT_TRUE(hasAnswers(1));
  EXPECT_TRUE(info_->getLocalAddr().stunConnected);
}

// A server that answered once, and then a list fetched again, whose server answers late.
TEST_F(StunMgrTest, GivesTheServerOfAListFetchedAgainAWholeTimeOut) {
  offer({server_.group()});
  ASSERT_TRUE(hasAnswers(1));
  server_.udp().setSilent(true);
  tick(25);
  ASSERT_EQ(eventCount(EventType::kStunServersExhausted), 1U);

  spare_.udp().setSilent(true);
  offer({spare_.group()});
  EXPECT_TRUE(isPingedNow(spare_, 1));
  tick(10);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 1U) << "the old silence is not the new server's";
  ASSERT_TRUE(speaksUpAfter(spare_, 4));
  tick(3);
  EXPECT_TRUE(hasAnswers(2));
}

TEST_F(StunMgrTest, LeavesSilentServersAndThenAsksForANewList) {
  spare_.udp().setSilent(true);
  offer({server_.group(), {ownIp(3), {}}, spare_.group()});
  ASSERT_TRUE(hasAnswers(1));
  server_.udp().setSilent(true);

  tick(19);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 0U);
  tick(1);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 1U);
  EXPECT_FALSE(info_->getLocalAddr().stunConnected);
  EXPECT_TRUE(isPingedNow(spare_, 1));

  tick(30);
  EXPECT_EQ(eventCount(EventType::kStunServersExhausted), 1U);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kStunTimeouts), 2U);

  StunServer moved(ownIp(1));  // The first one again, on another port.
  offer({moved.group()});
  EXPECT_TRUE(isPingedNow(moved, 1));
  EXPECT_TRUE(hasAnswers(2));
}

// A period of 2^32 ticks would never come round: the mapping would lapse unrefreshed, and a dead server stay current.
TEST_F(StunMgrTest, PingsAndLeavesASilentServerWithinTheHourWhateverPeriodIsPushed) {
  config_.SetConfig(ConfigKey::kStunPingPeriodSec, -1);
  offer({server_.group()});
  ASSERT_TRUE(hasAnswers(1));
  server_.udp().setSilent(true);
  tick(3599);
  EXPECT_EQ(server_.udp().count<StunPingReq>(), 1U);
  tick(1);
  EXPECT_TRUE(isPingedNow(server_, 2));

  // The silence counts from that unanswered ping.
  for (int second = 0; second < 3600 + 10 + 5 && eventCount(EventType::kStunServerSilent) == 0; ++second) tick(1);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 1U);
}

// Until the server has answered on the new socket, the old public address would lead punches astray.
TEST_F(StunMgrTest, ForgetsThePublicAddressWhenTheSocketIsReplaced) {
  offer({server_.group()});
  ASSERT_TRUE(hasAnswers(1));
  server_.udp().setSilent(true);
  const struct {
    const char* how;
    std::function<void()> replace;
  } cases[] = {
      {"socket error", [&] { udp_thread_.call([&] { test::breakSocket(*udp_); }); }},
      {"network switch", [&] { main_.call([&] { udp_->Stop(), udp_->Start(), client_->onNetworkSwitch(); }); }},
  };
  size_t answers = 1;
  for (const auto& c : cases) {
    const uint16_t oldPort = info_->getLocalAddr().natPort;
    const size_t pings = server_.udp().count<StunPingReq>();
    c.replace();
    EXPECT_TRUE(isPingedNow(server_, pings + 1)) << c.how;
    const LocalAddr addr = info_->getLocalAddr();
    EXPECT_FALSE(addr.stunConnected) << c.how;
    EXPECT_EQ(std::tuple(addr.natIp, addr.natPort, addr.localPort), std::tuple(0U, 0U, udp_->GetLocalPort())) << c.how;

    server_.udp().setSilent(false);
    tick(3);
    ASSERT_TRUE(hasAnswers(++answers)) << c.how << ": the current server is still believed";
    EXPECT_TRUE(info_->getLocalAddr().stunConnected);
    EXPECT_NE(info_->getLocalAddr().natPort, oldPort);
    server_.udp().setSilent(true);
  }
}

// An answer that the old socket had taken in, handled only after the switch, would bring the old port back.
TEST_F(StunMgrTest, DropsAnAnswerThatCameOnTheOldSocket) {
  offer({server_.group()});
  ASSERT_TRUE(hasAnswers(1));

  // The endpoint's thread leaves the next answer in the socket until the switch begins.
  std::atomic<bool> held = false;
  std::atomic<bool> released = false;
  std::thread holder(
      [&] { udp_thread_.call([&] { held = true, (void)test::waitUntil([&] { return released.load(); }); }); });
  ASSERT_TRUE(test::waitUntil([&] { return held.load(); }));
  tick(10);
  ASSERT_TRUE(isPingedNow(server_, 2));
  server_.udp().call([] {});  // It has answered.
  server_.udp().setSilent(true);

  main_.call([&] {
    released = true;
    udp_thread_.call([] {});  // The answer has been read, and its handling is queued behind this task.
    udp_->Stop(), udp_->Start(), client_->onNetworkSwitch();
  });
  holder.join();
  main_.call([] {});
  const LocalAddr addr = info_->getLocalAddr();
  EXPECT_EQ(std::tuple(addr.stunConnected, addr.natIp, addr.natPort), std::tuple(false, 0U, 0U));
  EXPECT_EQ(eventCount(EventType::kStunUpdateNatAddr), 1U);
}

TEST_F(StunMgrTest, IgnoresAListThatItCannotUse) {
  for (const ServerList& list : {ServerList{}, ServerList{{ownIp(3), {}}, server_.group()}, ServerList{{0, {9}}}}) {
    EXPECT_FALSE(StunMgr::isUsable(list));
    offer(list);
    tick(3);
  }
  EXPECT_EQ(occurrences(log_.finish(), "send StunPingReq"), 0U);
}

TEST_F(StunMgrTest, BelievesListedServersOnly) {
  offer({server_.group(), spare_.group()});
  ASSERT_TRUE(hasAnswers(1));
  const SockAddr engine = server_.addressOf(info_->getMyId());
  server_.udp().setSilent(true);

  PtlCmdSomeOneCallYou call;
  call.peerId = 42;
  call.localIp = 1, call.localPort = 2, call.natIp = 3, call.natPort = 4;
  // Another host behind a listed server's IP is no server of ours: only the server's own ports are.
  testnet::UdpServer listedHost({SockAddr(ownIp(2), 0)});
  for (int copy = 0; copy < 20; ++copy) listedHost.sendTo(engine, call);
  ASSERT_TRUE(logged("drop cmd 3405"));
  EXPECT_EQ(eventCount(EventType::kStunSomeOneCallYou), 0U);
  spare_.udp().sendBytes({spare_.udp().address(), engine}, test::frameOf(3405, "short"));
  spare_.udp().sendTo(engine, call);
  ASSERT_TRUE(test::waitUntil([&] { return eventCount(EventType::kStunSomeOneCallYou) == 1; }));
  EXPECT_EQ(std::tuple(caller_.nodeType, caller_.peerId, caller_.lanAddr, caller_.wanAddr),
            std::tuple(PeerNodeType::kP2p, 42U, SockAddr(1, 2), SockAddr(3, 4)));

  tick(19);
  StunPingRsp forged;
  PtlCmdICallSomeOneRsp foreign;
  testnet::UdpServer stranger({SockAddr(ownIp(3), 0)});
  stranger.sendTo(engine, forged);
  stranger.sendTo(engine, call);
  stranger.sendTo(engine, foreign);
  ASSERT_TRUE(logged("recv onICallSomeOneRsp"));
  EXPECT_EQ(info_->getLocalAddr().natPort, engine.getPort());
  EXPECT_EQ(eventCount(EventType::kStunSomeOneCallYou), 1U);
  tick(1);
  EXPECT_EQ(eventCount(EventType::kStunServerSilent), 1U) << "none of the three was a sign of life";
  ASSERT_TRUE(logged("19 more since") || logged("20 more since"));
  EXPECT_EQ(occurrences(test::readFile(log_.path()), "not one of our servers"), 2U) << "a line at most once a second";
}

}  // namespace
}  // namespace kelt_pcdn::main_access
