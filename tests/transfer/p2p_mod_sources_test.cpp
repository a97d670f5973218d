// The module on a real socket, against peers that the test scripts datagram by datagram: the peer that a transfer asks,
// another socket on the same IP, and what the peer itself says about another resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/udp_protocol.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "testnet/loopback.h"
#include "transfer/in_flight_bound.h"
#include "transfer/outcomes.h"
#include "transfer/p2p_client.h"

namespace test {
namespace {

using common::SockAddr;
using namespace vex_vp2p;
using enum eP2PError;

constexpr uint64_t kRangeLength = 4 * kPacketSize;
const std::string kOtherResId(40, 'b');

// A socket that sends what the test makes, and keeps the range requests, acknowledgements and removals it hears. With
// each request it keeps the mark that the test had set when it came.
class Peer {
 public:
  explicit Peer(uint8_t host) : ip_(testnet::ownIp(host)), udp_(thread_.get(), SockAddr(ip_, 0)) {
    udp_.RegisterHandler(PeerRangeReq::kCmd, [this](const EasyPackage& package, const SockAddr&) {
      PeerRangeReq request;
      if (request.decodePackage(package) != CodecResult::kOk) return;
      const std::lock_guard guard(mutex_);
      requests_.push_back(request);
      marks_.push_back(mark);
    });
    udp_.RegisterHandler(PeerDataAckMsg::kCmd, [this](const EasyPackage& package, const SockAddr&) {
      PeerDataAckMsg ack;
      if (ack.decodePackage(package) != CodecResult::kOk) return;
      const std::lock_guard guard(mutex_);
      acks_.push_back(ack);
    });
    udp_.RegisterHandler(PeerRemoveRange::kCmd, [this](const EasyPackage& package, const SockAddr&) {
      PeerRemoveRange removal;
      if (removal.decodePackage(package) != CodecResult::kOk) return;
      const std::lock_guard guard(mutex_);
      removed_.push_back(removal.p2pTaskId);
    });
    udp_.Start();
  }

  SockAddr address() const { return {ip_, udp_.GetLocalPort()}; }

  std::vector<PeerRangeReq> requests() {
    const std::lock_guard guard(mutex_);
    return requests_;
  }

  std::vector<uint32_t> marks() {
    const std::lock_guard guard(mutex_);
    return marks_;
  }

  std::vector<PeerDataAckMsg> acks() {
    const std::lock_guard guard(mutex_);
    return acks_;
  }

  std::vector<uint32_t> removed() {
    const std::lock_guard guard(mutex_);
    return removed_;
  }

  void send(BaseMsg& message, const SockAddr& to) { udp_.Send(message, false, to); }

  std::atomic<uint32_t> mark = 0;

 private:
  const uint32_t ip_;
  // What the socket's thread writes outlives it: the module's end may still send removals.
  std::mutex mutex_;
  std::vector<PeerRangeReq> requests_;
  std::vector<uint32_t> marks_;
  std::vector<PeerDataAckMsg> acks_;
  std::vector<uint32_t> removed_;
  RunningThread thread_;
  common::UdpProtocol udp_;
};

class P2PModSources : public ::testing::Test, protected Outcomes {
 protected:
  // What one peer says about one transfer.
  struct Script {
    P2PModSources& test;
    const P2PReq& req;
    uint32_t p2pTaskId;
    Peer& from;

    void answer(RangeResult result, const std::string& resId) {
      PeerRangeRsp rsp;
      rsp.fromPeerId = req.peerId;
      rsp.p2pTaskId = p2pTaskId;
      rsp.taskId = req.taskId;
      rsp.resId = resId;
      rsp.result = result;
      from.send(rsp, test.moduleAddress());
    }
    void answer(RangeResult result = RangeResult::kAccept) { answer(result, req.resId); }

    // Packets `first` to `last` in the compact form, which names no resource.
    void send(uint32_t first, uint32_t last, const testnet::Content& content) {
      for (uint32_t seq = first; seq <= last; ++seq) {
        const std::string payload = content.bytes(req.rangeBegin + seq * kPacketSize, kPacketSize);
        PeerPacketDataV2 packet;
        packet.p2pTaskId = p2pTaskId;
        packet.offset = req.rangeBegin + seq * kPacketSize;
        packet.payload = payload;
        from.send(packet, test.moduleAddress());
      }
    }
    void send(uint32_t first = 0, uint32_t last = kRangeLength / kPacketSize - 1) {
      send(first, last, testnet::Content(req.fileName));
    }

    void sendFull(uint32_t seq, const std::string& resId, const testnet::Content& content) {
      const std::string payload = content.bytes(req.rangeBegin + seq * kPacketSize, kPacketSize);
      PeerPacketData packet;
      packet.fromPeerId = req.peerId;
      packet.taskId = req.taskId;
      packet.p2pTaskId = p2pTaskId;
      packet.resId = resId;
      packet.offset = req.rangeBegin + seq * kPacketSize;
      packet.payload = payload;
      from.send(packet, test.moduleAddress());
    }
  };

  P2PModSources() {
    holdOffTimeOuts(config_);  // Every transfer here ends by its data or its peer's answer.
    udp_->Start();
    client_.initSdk({}, udp_, thread_.get(), &config_);
  }
  ~P2PModSources() override { P2PClient::Release(); }

  SockAddr moduleAddress() const { return {testnet::ownIp(1), udp_->GetLocalPort()}; }

  P2PReq requestTo(const Peer& peer, bool isP2P) const {
    P2PReq req = requestFor(3 * kPacketSize, kRangeLength);
    req.peerAddr = peer.address();
    req.isP2P = isP2P;
    return req;
  }

  // Holds up the module's thread while a flood from a stranger overflows its socket, until the module has heard of the
  // drops. The flood names a transfer of its own, which the test then stops, so that the module takes it quietly; or,
  // without `transferFlood`, it is of acknowledgements, which no transfer of ours takes.
  void overflowSocket(const LogCapture& log, bool transferFlood = true) {
    const P2PReq req = requestTo(peer_, false);
    const uint32_t target = start(req, peer_);
    platform::Socket flooder;
    ASSERT_EQ(flooder.open(platform::Socket::Kind::kDatagram), 0);
    ASSERT_EQ(flooder.enableDualStack(), 0);
    ASSERT_EQ(flooder.bind(SockAddr(testnet::ownIp(3), 0).endpoint()), 0);
    const std::string payload(kPacketSize, 'x');
    PeerPacketDataV2 packet;
    packet.p2pTaskId = target;
    packet.offset = req.rangeBegin;
    packet.payload = payload;
    PeerDataAckMsg ack;
    ack.p2pTaskId = target;
    if (!transferFlood) udp_->RegisterHandler(PeerDataAckMsg::kCmd, [](const EasyPackage&, const SockAddr&) {});
    const std::string datagram(transferFlood ? packet.toWire(false) : ack.toWire(false));

    std::promise<void> release;
    thread_->post(common::makeFunctional(this, [held = release.get_future().share()] { held.wait(); }));
    for (int i = 0; i < 30000; ++i) flooder.sendTo(datagram, moduleAddress().endpoint());
    release.set_value();
    // The count travels with a datagram that came after the drops.
    EXPECT_TRUE(waitUntil([&] {
      if (readFile(log.path()).find("the socket dropped") != std::string::npos) return true;
      flooder.sendTo(datagram, moduleAddress().endpoint());
      return false;
    }));
    client_.stopTask(target);
    thread_.call([] {});  // The stop has been handled.
  }

  // Starts the transfer and waits until the peer has heard its request.
  uint32_t start(const P2PReq& req, Peer& peer) {
    const size_t heard = peer.requests().size();
    const uint32_t id = client_.startTask(req, this);
    EXPECT_TRUE(waitUntil([&] { return peer.requests().size() > heard; }));
    return id;
  }

  P2PClient& client_ = *P2PClient::Instance();
  kelt_pcdn::main_access::ServerConfig config_;
  RunningThread thread_;
  std::shared_ptr<common::UdpProtocol> udp_ = std::make_shared<common::UdpProtocol>(thread_.get());
  Peer peer_{2};
  Peer samePeersIp_{2};  // Another port of the peer's IP.
};

// Each script ends with the peer's whole range. Whatever comes before it, the transfer then succeeds with the right
// bytes: what the other socket or another resource's messages did must not count. Datagrams that one thread sends
// over loopback arrive in order, so what the script sends first is taken first.
TEST_F(P2PModSources, OnlyThePeerSpeaksForItsTransferAndOnlyForItsResource) {
  const testnet::Content otherContent("other.mp4");
  const struct {
    const char* name;
    bool isP2P;
    std::function<void(Script& peer, Script& other)> script;
  } cases[] = {
      {"a refusal from the edge node's IP", false,
       [](Script& peer, Script& other) {
         other.answer(RangeResult::kNoEnoughBw);
         peer.answer();
         peer.send();
       }},
      {"data from the edge node's IP", false,
       [&](Script& peer, Script& other) {
         peer.answer();
         other.send(0, 3, otherContent);
         peer.send();
       }},
      {"the edge node on another resource", false,
       [&](Script& peer, Script& /*other*/) {
         peer.answer(RangeResult::kRateLimit, kOtherResId);
         peer.answer();
         for (uint32_t seq = 0; seq < 4; ++seq) peer.sendFull(seq, kOtherResId, otherContent);
         peer.sendFull(0, "", testnet::Content(peer.req.fileName));
         peer.send(1, 3, testnet::Content(peer.req.fileName));
       }},
      {"a refused copy of the request", false,
       [](Script& peer, Script& /*other*/) {
         peer.answer();
         peer.send(0, 1, testnet::Content(peer.req.fileName));
         peer.answer(RangeResult::kNoEnoughBw);
         peer.answer(RangeResult::kNoRequireFile);
         peer.send(2, 3, testnet::Content(peer.req.fileName));
       }},
      {"an edge node that answered at another port of its IP", false,
       [](Script& peer, Script& other) {
         P2PClient::Instance()->movePeer(peer.req.peerId, peer.from.address(), other.from.address());
         other.answer();
         other.send();
       }},
      {"a client peer whose NAT changed its port", true,
       [](Script& /*peer*/, Script& other) {
         other.answer();
         other.send();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const P2PReq req = requestTo(peer_, c.isP2P);
    const uint32_t id = start(req, peer_);
    Script peer{*this, req, id, peer_};
    Script other{*this, req, id, samePeersIp_};
    c.script(peer, other);

    const Outcome ended = awaitEnd(id);
    EXPECT_EQ(ended.results, std::vector{P2P_OK});
    EXPECT_TRUE(ended.runs.areExactly(req));
  }
}

// Anyone may send answers and packets that name a transfer of ours that does not exist, as fast as it likes: a line
// tells of them at most once a second, for each kind.
TEST_F(P2PModSources, LogsAFloodForTransfersThatWeDoNotHaveOnceASecond) {
  const LogCapture log;
  const P2PReq req = requestTo(peer_, false);
  const uint32_t id = start(req, peer_);
  Script stray{*this, req, id + 1, samePeersIp_};
  for (int copy = 0; copy < 50; ++copy) {
    stray.answer();
    stray.send(0, 0);
  }
  Script peer{*this, req, id, peer_};
  peer.answer();
  peer.send();
  EXPECT_EQ(awaitEnd(id).results, std::vector{P2P_OK});

  const std::string lines = log.finish();
  EXPECT_EQ(occurrences(lines, "onPeerRangeRsp, not found p2p link"), 1U);
  EXPECT_EQ(occurrences(lines, "onPeerPacketData, not found p2p link"), 1U);
}

// A task asks for range after range, and each request is cut alike.
TEST_F(P2PModSources, TellsOfACutRequestOncePerTask) {
  const LogCapture log;
  P2PReq req = requestTo(peer_, false);
  req.fileName = "https://cdn.example/videos/" + std::string(600, 'n') + "/";
  for (const uint32_t taskId : {5, 6, 5}) {
    req.taskId = taskId;
    start(req, peer_);
  }
  for (const PeerRangeReq& sent : peer_.requests()) {
    EXPECT_EQ(std::tie(sent.appId, sent.host), std::tie(req.appId, req.host));
    EXPECT_EQ(sent.edgeFlag, 1);
    EXPECT_TRUE(req.fileName.starts_with(sent.fileName));
  }

  const std::string lines = log.finish();
  size_t told = 0;
  for (size_t at = lines.find("range request too long"); at != std::string::npos;
       at = lines.find("range request too long", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 2U);
}

// Once the socket has overflowed, a link waits while what the links await and its range would exceed what the socket
// holds, however long the first range. The links start in the order of their start as the awaited bytes fall, and
// every one of them ends whole; one that is stopped while it waits has asked for nothing, tells the peer nothing and
// holds up none behind it.
TEST_F(P2PModSources, AfterTheSocketOverflowsLinksWaitTheirTurnInOrder) {
  const platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);  // The bound grows only with time.
  const LogCapture log;
  overflowSocket(log);
  const uint64_t holds = std::max<uint64_t>(udp_->receiveBufferDataBytes(), InFlightBound::kMinimumBytes);

  const auto request = [&](uint64_t length) {
    P2PReq req = requestTo(peer_, false);
    req.rangeEnd = req.rangeBegin + length - 1;
    return req;
  };
  const P2PReq first = request(std::max<uint64_t>(holds / kPieceSize, 1) * kPieceSize);
  const P2PReq small = request(2 * kPieceSize);
  const size_t heardBefore = peer_.requests().size();
  const uint32_t firstId = start(first, peer_);
  const uint32_t secondId = client_.startTask(small, this);
  const uint32_t stoppedId = client_.startTask(small, this);
  const uint32_t lastId = client_.startTask(small, this);
  thread_.call([] {});  // All three wait.
  client_.stopTask(stoppedId);

  // The first range comes piece by piece; the mark tells how many pieces had been sent when a request came.
  Script firstPeer{*this, first, firstId, peer_};
  firstPeer.answer();
  const uint32_t pieces = piecesIn(first.rangeEnd - first.rangeBegin + 1);
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    peer_.mark = piece + 1;
    firstPeer.send(piece * kPacketsPerPiece, (piece + 1) * kPacketsPerPiece - 1);
    ASSERT_TRUE(waitUntil([&] { return outcome(firstId).runs.size() >= uint64_t{piece + 1} * kPieceSize; }));
  }
  const Outcome firstEnded = awaitEnd(firstId);
  EXPECT_EQ(firstEnded.results, std::vector{P2P_OK});
  EXPECT_TRUE(firstEnded.runs.areExactly(first));

  ASSERT_TRUE(waitUntil([&] { return peer_.requests().size() >= heardBefore + 3; }));
  const std::vector<PeerRangeReq> heard = peer_.requests();
  std::vector<uint32_t> marks = peer_.marks();
  marks.erase(marks.begin(), marks.begin() + static_cast<ptrdiff_t>(heardBefore));
  std::vector<uint32_t> order;
  for (size_t i = heardBefore; i < heard.size(); ++i) order.push_back(heard[i].p2pTaskId);
  EXPECT_EQ(order, (std::vector{firstId, secondId, lastId}));
  // The pieces of the first range that had to come before what is awaited let each small one through.
  const auto piecesBefore = [&](uint64_t awaitedBehind) {
    return static_cast<uint32_t>((first.rangeEnd - first.rangeBegin + 1 + awaitedBehind - holds + kPieceSize - 1) /
                                 kPieceSize);
  };
  if (marks.size() == 3) {
    EXPECT_EQ(marks[0], 0U);
    EXPECT_GE(marks[1], piecesBefore(2 * kPieceSize));
    EXPECT_GE(marks[2], piecesBefore(4 * kPieceSize));
  }

  for (const uint32_t id : {secondId, lastId}) {
    Script peer{*this, small, id, peer_};
    peer.answer();
    peer.send(0, 2 * kPacketsPerPiece - 1);
    const Outcome ended = awaitEnd(id);
    EXPECT_EQ(ended.results, std::vector{P2P_OK});
    EXPECT_TRUE(ended.runs.areExactly(small));
  }
  thread_.call([] {});
  EXPECT_TRUE(outcome(stoppedId).results.empty());
  EXPECT_TRUE(outcome(stoppedId).runs.all.empty());
  EXPECT_EQ(std::ranges::count(peer_.removed(), stoppedId), 0);
}

// Once the socket has dropped, what a transfer lacks before the last packet that came is lost, not late: the link
// reports it at the end of the batch that shows it, not at its next acknowledgement, which a frozen clock never brings.
// Nothing comes after a lost end to show it: a link whose peer then falls silent for the tail wait reports what it
// still awaits, the rest of its newest piece and the pieces of which nothing came.
TEST_F(P2PModSources, AfterTheSocketOverflowsLinksReportTheirLossesAtOnceAndTheirTailsOnceThePeerFallsSilent) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const LogCapture log;
  const auto ofPieces = [&](uint32_t pieces) {
    P2PReq req = requestTo(peer_, false);
    req.rangeEnd = req.rangeBegin + pieces * kPieceSize - 1;
    return req;
  };
  const auto reportsOf = [&](uint32_t id) {
    std::vector<PeerDataAckMsg> acks = peer_.acks();
    std::erase_if(acks, [&](const PeerDataAckMsg& ack) { return ack.p2pTaskId != id; });
    return acks;
  };
  const P2PReq gapped = ofPieces(2);
  const P2PReq late = ofPieces(2);
  const P2PReq cut = ofPieces(4);
  const P2PReq marker = ofPieces(1);
  const uint32_t gappedId = start(gapped, peer_);
  const uint32_t lateId = start(late, peer_);
  const uint32_t cutId = start(cut, peer_);
  const uint32_t markerId = start(marker, peer_);
  Script gappedPeer{*this, gapped, gappedId, peer_};
  Script latePeer{*this, late, lateId, peer_};
  Script cutPeer{*this, cut, cutId, peer_};
  Script markerPeer{*this, marker, markerId, peer_};
  for (Script* peer : {&gappedPeer, &latePeer, &cutPeer, &markerPeer}) peer->answer();
  gappedPeer.send(0, 9);
  gappedPeer.send(20, kPacketsPerPiece + 3);  // Piece 1 has begun: piece 0 lacks packets 10 to 19.
  latePeer.send(0, 9);
  cutPeer.send(0, kPacketsPerPiece + 9);     // The rest was lost.
  overflowSocket(log);                       // It comes after them on the same socket.
  latePeer.send(20, kPacketsPerPiece + 3);   // What shows its loss comes after the drop.
  markerPeer.send(0, kPacketsPerPiece - 1);  // Its end tells that the module has taken all that came before.
  ASSERT_EQ(awaitEnd(markerId).results, std::vector{P2P_OK});

  // Piece 0 of both lacks packets 10 to 19; the late one's report may come before the rest of its piece.
  constexpr uint32_t kLost = (uint32_t{1} << 20) - (uint32_t{1} << 10);
  for (const uint32_t id : {gappedId, lateId}) {
    ASSERT_TRUE(waitUntil([&] { return !reportsOf(id).empty(); }));
    const std::vector<PeerDataAckMsg> atOnce = reportsOf(id);
    ASSERT_EQ(atOnce.size(), 1U);
    ASSERT_EQ(atOnce[0].pieces.size(), 1U);
    const PieceAckInfo& entry = atOnce[0].pieces[0];
    EXPECT_EQ(entry.startPktSeq, 0);
    EXPECT_GE(entry.maxPktId, 20);
    EXPECT_EQ(entry.bitmap & (kLost | 0x3FF), 0x3FFU);
  }
  EXPECT_TRUE(reportsOf(cutId).empty());

  clock.advance(config_.GetConfig(kelt_pcdn::main_access::ConfigKey::kEdgeTailAckDelayMs) + 40);
  ASSERT_TRUE(waitUntil([&] { return !reportsOf(cutId).empty(); }));
  const std::vector<PeerDataAckMsg> tail = reportsOf(cutId);
  ASSERT_EQ(tail.size(), 1U);
  ASSERT_EQ(tail[0].pieces.size(), 3U);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tail[0].pieces[i].startPktSeq, (i + 1) * kPacketsPerPiece);
    EXPECT_EQ(tail[0].pieces[i].maxPktId, kLastPktId);
    EXPECT_EQ(tail[0].pieces[i].bitmap, i == 0 ? (uint32_t{1} << 10) - 1 : 0U);
  }

  for (Script* peer : {&gappedPeer, &latePeer}) {
    peer->send(10, 19);
    peer->send(kPacketsPerPiece + 4, 2 * kPacketsPerPiece - 1);
  }
  cutPeer.send(kPacketsPerPiece + 10, 4 * kPacketsPerPiece - 1);
  for (const Script* peer : {&gappedPeer, &latePeer, &cutPeer}) {
    const Outcome ended = awaitEnd(peer->p2pTaskId);
    EXPECT_EQ(ended.results, std::vector{P2P_OK});
    EXPECT_TRUE(ended.runs.areExactly(peer->req));
  }
}

// The drops are told by the datagrams that came after them, which may be of another module alone.
TEST_F(P2PModSources, ADropToldByMessagesThatNoTransferTakesIsReportedAtTheEndOfTheirBatch) {
  const platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const LogCapture log;
  P2PReq req = requestTo(peer_, false);
  req.rangeEnd = req.rangeBegin + 2 * kPieceSize - 1;
  const uint32_t id = start(req, peer_);
  Script peer{*this, req, id, peer_};
  peer.answer();
  peer.send(0, 9);
  peer.send(20, kPacketsPerPiece + 3);
  overflowSocket(log, /*transferFlood=*/false);
  EXPECT_TRUE(waitUntil([&] {
    return std::ranges::any_of(peer_.acks(), [&](const PeerDataAckMsg& ack) { return ack.p2pTaskId == id; });
  }));
}

}  // namespace
}  // namespace test
