/*
 * Runs the transfer client over loopback UDP against an edge node whose knobs make it slow, lossy,
 * silent, hostile or refusing. The fixture is itself the callback: what the client reports lands
 * in Outcomes, and tests wait there for a transfer's end, or on the node's counters for what
 * reached the peer. Time-outs are held off from the start, so a test that wants one shortens it.
 * The client is one shared instance, hence the Release() after each test.
 */
#include "transfer/p2p_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "protocol/udp_protocol.h"
#include "support/wait.h"
#include "testnet/edge_node.h"
#include "testnet/loopback.h"
#include "transfer/outcomes.h"

namespace test {
namespace {

using kelt_pcdn::main_access::ConfigKey;
using testnet::EdgeKnobs;
using enum eP2PError;

constexpr uint64_t kFileSize = 6ULL << 30;
constexpr uint64_t kRange = 128 << 10;

// The module on a real socket, against a real edge node.
class P2PClientTest : public ::testing::Test, protected Outcomes {
 protected:
  P2PClientTest() {
    holdOffTimeOuts(config_);  // Unless a test asks for one.
    serveFrom(node_);
    udp_->Start();
    initSdk();
  }
  // In the body, before the members go: the client was given the address of config_.
  ~P2PClientTest() override { P2PClient::Release(); }

  void initSdk() { client_.initSdk({}, udp_, thread_.get(), &config_); }

  static void serveFrom(testnet::EdgeNode& node) {
    const P2PReq req = requestFor(0, 1);
    node.addResource(req.resId, req.fileName, kFileSize);
  }

  P2PReq request(uint64_t begin, uint64_t length) const {
    P2PReq req = requestFor(begin, length);
    req.peerId = node_.peerId();
    req.peerAddr = node_.address();
    req.scramble = true;
    return req;
  }

  // The transfers are started together and may overlap; the results are then collected in order.
  // P2P_OK must be there exactly once.
  void expectDownloads(const std::vector<P2PReq>& requests) {
    std::vector<uint32_t> ids;
    for (const P2PReq& req : requests) ids.push_back(client_.startTask(req, this));
    for (size_t i = 0; i < ids.size(); ++i) {
      const Outcome ended = awaitEnd(ids[i]);
      EXPECT_EQ(ended.results, std::vector{P2P_OK}) << "range " << i;
      EXPECT_TRUE(ended.runs.areExactly(requests[i])) << "range " << i;
    }
  }

  // In turn: 128 KiB from the start, an odd offset, a single byte, a range that begins 50000 bytes
  // before 4 GiB and ends beyond it, where offsets outgrow 32 bits, and the file's last 1025
  // bytes.
  std::vector<P2PReq> awkwardRanges() const {
    return {request(0, kRange), request(12345, 100000), request(7, 1), request((4ULL << 30) - 50000, kRange),
            request(kFileSize - 1025, 1025)};
  }

  // `removals` is how many range removals the node must count for this transfer. They travel as
  // datagrams and may land after the callback, hence the wait. What was handed over before the
  // failure must still be right.
  void expectFailure(const P2PReq& req, eP2PError result, uint64_t removals) {
    const uint64_t before = node_.counters().rangeRemovals;
    const Outcome ended = awaitEnd(client_.startTask(req, this));
    EXPECT_EQ(ended.results, std::vector{result});
    EXPECT_TRUE(ended.runs.areSound(req));
    EXPECT_TRUE(waitUntil([&] { return node_.counters().rangeRemovals == before + removals; }));
  }

  std::map<uint32_t, uint32_t> report() {
    std::map<uint32_t, uint32_t> values;
    client_.LoadStat(values, requestFor(0, 1).appId);
    return values;
  }

  P2PClient& client_ = *P2PClient::Instance();
  kelt_pcdn::main_access::ServerConfig config_;
  testnet::EdgeNode node_{testnet::ownIp(2), 2002};
  RunningThread thread_;
  std::shared_ptr<common::UdpProtocol> udp_ = std::make_shared<common::UdpProtocol>(thread_.get());
};

TEST_F(P2PClientTest, DownloadsExactBytesInBothPacketForms) {
  for (const int compact : {1, 0}) {
    config_.SetConfig(ConfigKey::kEdgeRequestFlag, compact);
    expectDownloads(awkwardRanges());
    auto values = report();
    // Five in both passes, one per awkward range: a report starts the counters afresh, or the
    // second would show ten.
    EXPECT_EQ(values[3001], 5U);
    EXPECT_EQ(values[3002], 5U);
    EXPECT_EQ(values[3005], values[3516]);
  }
}

TEST_F(P2PClientTest, DownloadsExactBytesUnderLossReorderingAndDuplication) {
  // Quick and tireless requests and reports, so that bad luck cannot outlast the node's patience.
  for (const ConfigKey key : {ConfigKey::kEdgeRangeReqResendMs, ConfigKey::kEdgeAckIntervalMs,
                              ConfigKey::kEdgePieceAckMaxPeriodMs, ConfigKey::kEdgeTailAckDelayMs}) {
    config_.SetConfig(key, 20);
  }
  config_.SetConfig(ConfigKey::kEdgeMaxAcksPerPiece, 1000);
  node_.setKnobs({.loss = 0.15, .reorder = 0.3, .duplicate = 0.2, .delayMs = 5});
  expectDownloads(awkwardRanges());
  EXPECT_GT(node_.counters().acks, 0U);
  EXPECT_EQ(node_.counters().rangesAccepted, 5U);
}

TEST_F(P2PClientTest, DownloadsOverIpv6) {
  std::optional<testnet::EdgeNode> node;
  try {
    node.emplace(common::SockAddr("[::1]"), node_.peerId());
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  serveFrom(*node);
  P2PReq req = request(1, 50000);
  req.peerAddr = node->address();
  expectDownloads({req});
  EXPECT_EQ(report()[3152], 50000U);
}

TEST_F(P2PClientTest, AHostilePeerGetsNoWrongByteAndNoFalseSuccessThrough) {
  node_.setKnobs({.hostile = true});
  expectDownloads(awkwardRanges());
  EXPECT_GT(report()[5101], 0U);

  // Now the file's data is withheld, so the short packet time-out has to end the transfer; P2P_OK
  // here would be a false success.
  node_.setKnobs({.withholdData = true, .hostile = true});
  config_.SetConfig(ConfigKey::kEdgePacketTimeoutMs, 100);
  expectFailure(request(0, 2000), P2P_ERR_RECV_TIMEOUT, 2);
  EXPECT_EQ(report()[3023], 0U);
}

TEST_F(P2PClientTest, RefusalsArriveWithTheirCodes) {
  P2PReq unknown = request(0, kRange);
  unknown.resId = "unknown";
  expectFailure(unknown, P2P_ERR_NO_REQUIRE_FILE, 2);
  expectFailure(request(kFileSize - 1, 2), P2P_ERR_NO_REQUIRE_DATA, 0);
  for (const auto& [refusal, result] :
       {std::pair<uint8_t, eP2PError>(1, P2P_ERR_NO_ENOUGH_BW), {4, P2P_ERR_REFUSED}, {5, P2P_ERR_RATE_LIMIT}}) {
    node_.setKnobs({.refusal = refusal});
    expectFailure(request(0, kRange), result, 0);
  }
}

TEST_F(P2PClientTest, TimeOutsArriveWithTheirCodes) {
  // At 2000 bytes a second 128 KiB take over a minute, so the 100 ms limits are reached first.
  node_.setKnobs({.bytesPerSecond = 2000});
  P2PReq impatient = request(0, kRange);
  impatient.timeout = 100;
  expectFailure(impatient, P2P_ERR_DOWN_FAIL, 2);

  config_.SetConfig(ConfigKey::kEdgeTransferDeadlineMs, 100);
  expectFailure(request(0, kRange), P2P_ERR_DOWN_FAIL, 0);

  node_.setKnobs({.silent = true});
  // The deadline goes back up, or it would end the transfer before the 400 ms without an answer
  // are over.
  config_.SetConfig(ConfigKey::kEdgeTransferDeadlineMs, 600000);
  config_.SetConfig(ConfigKey::kEdgeRangeRspTimeoutMs, 400);
  expectFailure(request(0, kRange), P2P_ERR_RANGE_RSP_TIMEOUT, 0);
}

TEST_F(P2PClientTest, WhatADyingPeerSentIsStillHandedOver) {
  // 40 packets are a whole piece of 32 and eight of the next. They are waited for before the
  // time-out is cut to 1 ms, so the end cannot overtake them.
  node_.setKnobs({.silentAfterBytes = 40 * kPacketSize});
  const uint32_t id = client_.startTask(request(0, kRange), this);
  ASSERT_TRUE(waitUntil([&] { return outcome(id).runs.size() == 40 * kPacketSize; }));
  config_.SetConfig(ConfigKey::kEdgePacketTimeoutMs, 1);
  EXPECT_EQ(awaitEnd(id).results, std::vector{P2P_ERR_RECV_TIMEOUT});
}

TEST_F(P2PClientTest, AStoppedTransferTellsThePeerAndNeverCallsBack) {
  // Start and stop share one call on the client's thread, so no packet is handled between them.
  // The repeated id and the foreign one must not add to the count, which is 1 below.
  const uint32_t id = thread_.call([&] {
    const uint32_t started = client_.startTask(request(0, kRange), this);
    client_.stopTasks({started, started, started + 1});
    return started;
  });
  ASSERT_TRUE(waitUntil([&] { return node_.counters().rangeRemovals == 2; }));
  expectDownloads({request(0, 1)});

  EXPECT_TRUE(outcome(id).results.empty());
  EXPECT_EQ(outcome(id).runs.size(), 0U);
  EXPECT_EQ(report()[3004], 1U);
}

TEST_F(P2PClientTest, PacketsWithoutATransferAreCountedByTheirForm) {
  node_.setKnobs({.silent = true});
  P2PReq fromClient = request(0, 1);
  fromClient.isP2P = true;
  client_.startTask(fromClient, this);

  const std::string payload(600, 'x');
  vex_vp2p::PeerPacketData full;
  full.payload = payload;
  vex_vp2p::PeerPacketDataV2 compact;
  compact.payload = std::string_view(payload).substr(300);
  const common::SockAddr self(testnet::ownIp(1), udp_->GetLocalPort());
  udp_->Send(full, false, self);
  udp_->Send(compact, false, self);
  // The new knobs also end the silence. Without probes, no copy of a packet arrives after this
  // transfer has ended, to be counted as one without a transfer.
  node_.setKnobs({.probeRounds = 0});
  expectDownloads({request(0, 1)});

  auto values = report();
  EXPECT_EQ(values[7906], 80U);
  EXPECT_EQ(values[3906], 40U);
}

TEST_F(P2PClientTest, RefusesRequestsThatItCannotServe) {
  node_.setKnobs({.silent = true});
  // An end before its begin, two open ends and exactly 4 GiB; the last check of the test shows
  // that one byte less is taken.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {10, 9}, {0, P2PReq::kOpenEnd}, {P2PReq::kOpenEnd - 5, P2PReq::kOpenEnd}, {1, 4ULL << 30}};
  for (const auto& range : ranges) {
    P2PReq req = request(0, 1);
    std::tie(req.rangeBegin, req.rangeEnd) = range;
    // Cleared, so that a value left from the previous range cannot pass.
    errno = 0;
    EXPECT_EQ(client_.startTask(req, this), kInvalidP2pTaskId);
    EXPECT_EQ(errno, EINVAL);
  }
  P2PReq nameless = request(0, 1);
  nameless.fileName.clear();
  EXPECT_EQ(client_.startTask(nameless, this), kInvalidP2pTaskId);
  EXPECT_NE(client_.startTask(request(1, (4ULL << 30) - 1), this), kInvalidP2pTaskId);
}

// A peer only echoes a transfer's id, in every answer and packet: one who could guess it could speak for the peer.
TEST_F(P2PClientTest, TransferIdsFollowNoCount) {
  node_.setKnobs({.silent = true});
  std::vector<uint32_t> ids;
  for (int transfer = 0; transfer < 4; ++transfer) ids.push_back(client_.startTask(request(0, 1), this));
  // Widened to 64 bits, as the difference of two unsigned ids would wrap when the later one is
  // smaller.
  for (size_t next = 1; next < ids.size(); ++next) {
    EXPECT_GT(std::abs(int64_t{ids[next]} - int64_t{ids[next - 1]}), 8) << "ids in a row";
  }
}

TEST_F(P2PClientTest, TheLastUnitEndsTransfersSilentlyWhileTheirPacketsStillCome) {
  // With the fixture's own this makes two initSdk() calls, so the first unitSdk() leaves the
  // client working and the second one ends it.
  initSdk();
  client_.unitSdk();
  node_.setKnobs({.bytesPerSecond = 1 << 20});
  const uint32_t id = client_.startTask(request(0, 64 << 20), this);
  ASSERT_TRUE(waitUntil([&] { return outcome(id).runs.size() > 0; }));

  client_.unitSdk();
  node_.setKnobs({.bytesPerSecond = 8 << 20});
  const uint64_t received = outcome(id).runs.size();
  EXPECT_EQ(client_.startTask(request(0, 1), this), kInvalidP2pTaskId);
  client_.stopTask(id);
  // The node has served over 128 KiB more than was handed over, which shows that packets kept
  // coming after the end.
  ASSERT_TRUE(waitUntil([&] { return node_.counters().bytesServed > received + kRange; }));
  EXPECT_EQ(outcome(id).runs.size(), received);
  EXPECT_TRUE(outcome(id).results.empty());
}

}  // namespace
}  // namespace test
