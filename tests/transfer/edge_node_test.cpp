/*
 * Drives an edge node over loopback sockets and checks the messages that come back. A Party plays
 * a client or the node's server: it stores the raw frames of the kinds it registers for, and a
 * test decodes them later by type. Tests send a message and await an answer or a counter that
 * proves the node has acted on it before they build on that.
 */
#include "testnet/edge_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/transfer_messages.h"
#include "protocol/udp_protocol.h"
#include "support/wait.h"
#include "testnet/loopback.h"

namespace test {
namespace {

using common::SockAddr;
using namespace vex_vp2p;

constexpr uint64_t kClientId = 1001;

PeerRangeReq rangeRequest(uint32_t p2pTaskId, uint64_t first, uint64_t last) {
  PeerRangeReq request;
  request.fromPeerId = kClientId;
  request.p2pTaskId = p2pTaskId;
  request.resId = "id";
  request.ranges = {{first, last}};
  return request;
}

// An endpoint that keeps what it hears.
class Party {
 public:
  explicit Party(uint8_t host) : ip_(testnet::ownIp(host)), udp_(thread_.get(), SockAddr(ip_, 0)) {
    for (const Command command :
         {PtlPunchNodeReq::kCmd, PtlPunchNodeRsp::kCmd, PeerPingReq::kCmd, PeerPingRsp::kCmd, PeerLeaveNetwork::kCmd,
          StunPingReq::kCmd, PeerRangeRsp::kCmd, PeerPacketData::kCmd}) {
      udp_.RegisterHandler(
          command, [this](const EasyPackage& package, const SockAddr&) { heard_.emplace_back(package.bytes()); });
    }
    udp_.Start();
  }

  SockAddr address() const { return {ip_, udp_.GetLocalPort()}; }

  // What it has heard of a kind, in order.
  template <typename Message>
  std::vector<Message> heard() {
    // Read through the endpoint's thread, as heard_ has no lock of its own. A frame of another
    // kind fails to decode and is skipped.
    return thread_.call([this] {
      std::vector<Message> messages;
      for (const std::string& frame : heard_) {
        if (Message message; message.decode(frame) == CodecResult::kOk) messages.push_back(message);
      }
      return messages;
    });
  }
  void send(BaseMsg& message, const testnet::EdgeNode& to) { udp_.Send(message, true, to.address()); }

  // Waits until it has heard `count` messages of a kind that `match`, and answers the last of those.
  template <typename Message>
  Message await(size_t count = 1, const std::function<bool(const Message&)>& match = {}) {
    // A poll scans from the first frame again with the count at 0 and stops at the message that
    // completes it, which therefore stays in `message`. Earlier arrivals count too. When time runs
    // out, the test is marked as failed but goes on with whatever is in `message`.
    Message message;
    EXPECT_TRUE(thread_.waitUntil([&] {
      size_t found = 0;
      return std::any_of(heard_.begin(), heard_.end(), [&](const std::string& frame) {
        return message.decode(frame) == CodecResult::kOk && (!match || match(message)) && ++found == count;
      });
    }));
    return message;
  }

 private:
  // udp_ comes last and is thus destroyed first, while thread_ and the store that its handlers
  // write to still exist.
  const uint32_t ip_;
  std::vector<std::string> heard_;
  RunningThread thread_;
  common::UdpProtocol udp_;
};

TEST(EdgeNode, BehindANatItIsReachedThroughItsServer) {
  testnet::EdgeNode node(testnet::ownIp(2), 2002);
  Party server(3);
  Party client(4);
  node.setKnobs({.onlyAfterPunch = true, .freeSubStreams = 7});
  node.registerWith(server.address());
  EXPECT_EQ(server.await<StunPingReq>().peerId, node.peerId());

  PtlPunchNodeReq punch;
  punch.fromPeerId = kClientId;
  punch.toPeerId = node.peerId();
  client.send(punch, node);
  PtlCmdSomeOneCallYou call;
  call.peerId = kClientId;
  call.natIp = client.address().ipv4();
  call.natPort = client.address().getPort();
  server.send(call, node);
  EXPECT_EQ(client.await<PtlPunchNodeReq>().toPeerId, kClientId);

  // The server's call has made the node punch towards the client. The same punch as before is now
  // permitted, and a ping follows.
  client.send(punch, node);
  EXPECT_EQ(client.await<PtlPunchNodeRsp>().isPermit, 1);
  const auto ping = client.await<PeerPingReq>();
  EXPECT_EQ(ping.totalSentPkt, 1U);
  EXPECT_EQ(ping.wanUploadUsableSubstreamNum, 7);

  node.leave();
  EXPECT_EQ(client.await<PeerLeaveNetwork>().fromPeerId, node.peerId());
}

TEST(EdgeNode, AnswersEveryCopyOfARequestAndThenProbesEachPiecesEnd) {
  testnet::EdgeNode node(testnet::ownIp(2), 2002);
  Party client(4);
  node.addResource("id", "name", 1 << 20);
  // The end is inclusive, so this is 33 * 1024 + 1 bytes: 34 packets, 0 to 33, of which the last
  // holds one byte. Pieces have 32 packets, so the two end at 31 and 33.
  PeerRangeReq request = rangeRequest(0, 10, 10 + 33 * 1024);
  client.send(request, node);
  client.send(request, node);
  EXPECT_EQ(client.await<PeerRangeRsp>(2).result, RangeResult::kAccept);

  // After the 34 packets, the 35th and 36th to arrive are the probes. Had the second copy of the
  // request started the range again, the counts would not fit.
  for (const auto& [count, seq] : {std::pair<size_t, uint64_t>(35, 31), {36, 33}}) {
    const auto probe = client.await<PeerPacketData>(count);
    EXPECT_TRUE(probe.isResent());
    EXPECT_EQ(probe.offset, 10 + seq * 1024);
  }
}

TEST(EdgeNode, SharesItsRateResendsAReportedLossTwiceAndDropsARemovedRange) {
  constexpr uint32_t kShortRange = 33 * 1024;
  testnet::EdgeNode node(testnet::ownIp(2), 2002);
  // Without probes, a resent packet can come from the loss report alone.
  node.setKnobs({.bytesPerSecond = 1 << 20, .probeRounds = 0});
  Party client(4);
  node.addResource("id", "name", 1 << 30);
  const auto download = [&](uint32_t p2pTaskId, uint64_t length) {
    PeerRangeReq request = rangeRequest(p2pTaskId, 0, length - 1);
    client.send(request, node);
    if (length == kShortRange) {
      client.await<PeerPacketData>(length / 1024, [&](const PeerPacketData& packet) {
        return packet.p2pTaskId == p2pTaskId && !packet.isResent();
      });
    }
  };
  // At 1 MiB a second this would take 64 seconds, so it is still being sent when it is removed
  // below.
  download(1, 64 << 20);
  client.await<PeerPacketData>(4);

  PeerDataAckMsg ack;
  ack.fromPeerId = kClientId;
  ack.p2pTaskId = 1;
  // Packets 0 to 2 have come and 3 is missing, hence the copies at 3 * 1024 = 3072.
  ack.pieces = {{{.startPktSeq = 0, .maxPktId = 3, .bitmap = 0b0111}}};
  client.send(ack, node);
  client.await<PeerPacketData>(2,
                               [](const PeerPacketData& packet) { return packet.isResent() && packet.offset == 3072; });

  // The ranges take turns: while the short one is sent, the long one gets about as much. Counted in the order of
  // arrival, which a late reader does not change.
  download(2, kShortRange);
  const auto packets = client.heard<PeerPacketData>();
  const auto ofTask = [](uint32_t p2pTaskId) {
    return [p2pTaskId](const PeerPacketData& packet) { return packet.p2pTaskId == p2pTaskId; };
  };
  const auto first = std::ranges::find_if(packets, ofTask(2));
  ASSERT_NE(first, packets.end());
  // base() is one past the last packet of the short range, so first to last spans its whole stay.
  // In that span the long range must have fewer than 3 * 33 = 99 packets.
  const auto last = std::ranges::find_if(packets.rbegin(), packets.rend(), ofTask(2)).base();
  EXPECT_LT(std::count_if(first, last, ofTask(1)), 3 * kShortRange / 1024);

  PeerRemoveRange removal;
  removal.fromPeerId = kClientId;
  removal.p2pTaskId = 1;
  client.send(removal, node);
  // The counter shows that the removal has been read; from there on, another byte of range 1 would
  // spoil the exact sum below.
  ASSERT_TRUE(waitUntil([&] { return node.counters().rangeRemovals == 1; }));
  const uint64_t served = node.counters().bytesServed;
  download(3, kShortRange);
  EXPECT_EQ(node.counters().bytesServed, served + kShortRange);
}

// What a report lacked comes twice at once. The node repeats it itself only once the receiver has reported the
// piece again, each round from then on.
TEST(EdgeNode, RepeatsAReportedLossItselfOnceTheReceiverReportsThePieceAgain) {
  constexpr uint64_t kLength = 33 * 1024;  // A whole piece, and one packet of the next.
  testnet::EdgeNode node(testnet::ownIp(2), 2002);
  Party client(4);
  node.addResource("id", "name", 1 << 20);
  PeerDataAckMsg ack;
  ack.fromPeerId = kClientId;
  ack.pieces = {{{.startPktSeq = 0, .maxPktId = 31, .bitmap = ~(1U << 3)}}};
  // Range 1 gets the report once and range 2 twice; it lacks packet 3.
  for (const auto& [id, reports] : {std::pair{1U, 1U}, {2U, 2U}}) {
    const uint32_t p2pTaskId = id;
    PeerRangeReq request = rangeRequest(p2pTaskId, 0, kLength - 1);
    client.send(request, node);
    client.await<PeerPacketData>(kLength / 1024, [&](const PeerPacketData& packet) {
      return packet.p2pTaskId == p2pTaskId && !packet.isResent();
    });
    ack.p2pTaskId = p2pTaskId;
    for (uint32_t report = 0; report < reports; ++report) client.send(ack, node);
  }

  // Each round probes the end of a range's second piece, after whatever it repeats of the first.
  const auto isCopy = [](const PeerPacketData& packet, uint32_t p2pTaskId, uint64_t offset) {
    return packet.p2pTaskId == p2pTaskId && packet.isResent() && packet.offset == offset;
  };
  size_t copiesOfOnce = 0;
  size_t copiesOfTwice = 0;
  // Counted anew at each poll, over the whole store. The resent packet at 32 * 1024 of range 1
  // marks a round, but counts only after two copies of its packet 3; after three rounds
  // copiesOfOnce is frozen. Two reports account for four copies in range 2, so a fifth is the
  // node's own.
  ASSERT_TRUE(waitUntil([&] {
    size_t rounds = 0;
    copiesOfOnce = 0;
    copiesOfTwice = 0;
    for (const PeerPacketData& packet : client.heard<PeerPacketData>()) {
      copiesOfTwice += isCopy(packet, 2, 3 * 1024) ? 1 : 0;
      if (rounds < 3) copiesOfOnce += isCopy(packet, 1, 3 * 1024) ? 1 : 0;
      rounds += copiesOfOnce >= 2 && isCopy(packet, 1, 32 * 1024) ? 1 : 0;
    }
    return rounds >= 3 && copiesOfTwice > 4;
  }));
  EXPECT_EQ(copiesOfOnce, 2U) << "repeated in the three rounds after one report";
}

}  // namespace
}  // namespace test
