#include "peer/nodes/peer_node_info.h"

#include <gtest/gtest.h>

#include "engine/state/server_config.h"
#include "peer/nodes/p2p_node_info.h"

namespace kelt_pcdn::main_access {
namespace {

using common::SockAddr;
using vex_vp2p::Command;

TEST(PeerNodeInfo, SamplesOnlyPlausiblePingReports) {
  const struct {
    uint32_t arrived, reportedTotal, sent, recv;
  } kReportsInOrder[] = {
      {5, 0, 0, 0},        // no total
      {95, 100, 100, 95},  // the arrivals before it were forgotten
      {3, 100, 0, 0},      // no progress
      {80, 150, 50, 50},   // duplicates
      {0, 160, 0, 0},      // nothing arrived
      {1, 1160, 1000, 1},  // just plausible
      {1, 2161, 0, 0},     // not quite
      {9, 10, 0, 0},       // the node has restarted...
      {5, 20, 10, 5},      // ...and is followed from there
      {5'000'000, 5'000'020, 5'000'000, 5'000'000},
  };
  PeerNodeInfo node;
  uint64_t sentSum = 0;
  for (const auto& report : kReportsInOrder) {
    node.UpdateInteract(Command::kPeerPacketData, 1, report.arrived);
    node.UpdateInteract(Command::kPunchNodeReq, 1, 1);
    const PingSample sample = node.RecordPingReport(report.reportedTotal, 1);
    EXPECT_EQ(sample.sent, report.sent) << report.reportedTotal;
    EXPECT_EQ(sample.recv, report.recv) << report.reportedTotal;
    EXPECT_EQ(node.sentStat.getSum(), sentSum += report.sent);
  }
}

TEST(PeerNodeInfo, PicksItsAddressByPathAndIpv6) {
  PeerNodeInfo node;
  node.UpdateAddr(SockAddr("1.1.1.1:1"));
  node.isWan = false;
  node.UpdateAddr(SockAddr("10.0.0.2:2"));
  node.UpdateAddr(0, 9);
  node.UpdateAddr(9, 0);
  EXPECT_EQ(node.address(true), SockAddr("10.0.0.2:2"));
  EXPECT_EQ(node.address(true, /*useWan=*/true), SockAddr("1.1.1.1:1"));

  node.UpdateAddr(SockAddr("[2001:db8::3]:3"));
  EXPECT_EQ(node.address(true), SockAddr("[2001:db8::3]:3"));
  EXPECT_EQ(node.address(false), SockAddr("10.0.0.2:2"));
}

TEST(PeerNodeInfo, AKnownRangeKeepsItsEnd) {
  PeerNodeInfo node;
  node.AddResRange("res", {{0, 10}});
  node.AddResRange("res", {{0, 99}, {50, 60}});
  EXPECT_EQ(node.resRanges["res"], (RangeMap{{0, 10}, {50, 60}}));
}

TEST(PeerNodeInfo, SkipsUnusableHttpEndpoints) {
  EXPECT_EQ(parseHttpEndpoints(
                "1.2.3.4:80;1.2.3.5;1.2.3.6:0;1.2.3.7:65536;host:80;1:2:3;;0.0.0.0:80;224.0.0.1:80;1.2.3.8:81"),
            (std::vector{SockAddr("1.2.3.4:80"), SockAddr("1.2.3.8:81")}));
}

TEST(P2PNodeInfo, HoldsItsContiguousPartAndThePiecesOfItsBitmap) {
  constexpr uint64_t kPiece = 32768;
  ServerConfig config;
  P2PNodeInfo node;
  node.fileInfos = {{"other", 0, UINT64_MAX, 0, ""}, {"res", 0, 2 * kPiece, 12, "\x82"}, {"short", 0, 1, 1, "\xFF"}};
  node.rangeWindowStart = 100;
  node.rangeWindowEnd = 200;

  const struct {
    const char* resId;
    uint64_t start, end;
    bool held;
  } kCases[] = {
      {"res", 0, 2 * kPiece - 1, true},
      {"res", 0, 2 * kPiece, false},
      {"res", 5, 4, false},
      {"res", 2 * kPiece, 2 * kPiece, false},
      {"res", 3 * kPiece, 9 * kPiece, true},
      {"res", 9 * kPiece, 0, true},
      {"res", 11 * kPiece, 0, false},
      {"short", kPiece, kPiece, true},
      {"short", 2 * kPiece, 0, false},
      {"unknown", 0, 0, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(node.isPeerHaveRange(c.resId, c.start, c.end, config), c.held) << c.resId << " " << c.start;
  }

  config.SetConfig(ConfigKey::kUsePeerRangeWindow, 1);
  EXPECT_TRUE(node.isPeerHaveRange("unknown", 100, 199, config));
  EXPECT_FALSE(node.isPeerHaveRange("res", 100, 200, config));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
