#include "transfer/p2p_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "support/log_capture.h"
#include "transfer/link_rig.h"

namespace test {
namespace {

using kelt_pcdn::main_access::ConfigKey;
using namespace vex_vp2p;
using enum eP2PError;
using Results = std::vector<eP2PError>;
using Acks = std::vector<std::tuple<int, int, uint32_t>>;  // startPktSeq, maxPktId, bitmap

const common::SockAddr kStranger("127.0.0.3:4000");
const common::SockAddr kPeersOtherPort("127.0.0.2:4001");  // requestFor() puts the peer at 127.0.0.2:4000.

// The entries sent since the previous call.
Acks takeAcks(LinkRig& rig) {
  Acks entries;
  for (const PeerDataAckMsg& ack : rig.sent<PeerDataAckMsg>()) {
    for (const PieceAckInfo& entry : ack.pieces) entries.emplace_back(entry.startPktSeq, entry.maxPktId, entry.bitmap);
  }
  rig.frames.clear();
  return entries;
}

TEST(P2PLink, RequestNamesTheRangeAndOnlyEdgeNodesGetTheFlag) {
  for (const auto& [isP2P, key, flag] : {std::tuple(false, 1, 1), {false, 0, 0}, {true, 1, 0}}) {
    P2PReq req = requestFor(5000, 100);
    req.isP2P = isP2P;
    LinkRig rig(req);
    rig.keys.SetConfig(ConfigKey::kEdgeRequestFlag, key);
    rig.init();

    const PeerRangeReq sent = rig.sent<PeerRangeReq>().at(0);
    EXPECT_EQ(std::tie(sent.fromPeerId, sent.p2pTaskId, sent.taskId, sent.resId, sent.fileName, sent.appId, sent.host),
              std::tie(req.myPeerId, LinkRig::kId, req.taskId, req.resId, req.fileName, req.appId, req.host));
    EXPECT_EQ(sent.ranges, (RangeMap{{5000, 5099}}));
    EXPECT_EQ(sent.edgeFlag, flag);
  }
}

TEST(P2PLink, EveryEndingHasItsCodeItsRemovalsAndItsCounters) {
  const auto refuse = [](int result) {
    return [result](LinkRig& rig) { rig.answer(static_cast<RangeResult>(result)); };
  };
  const auto trickle = [](LinkRig& rig) {
    rig.answer();
    for (uint32_t seq = 0; seq < 8; ++seq) {
      rig.receive(seq);
      rig.pass(500);
    }
  };
  const auto onlyDuplicates = [](LinkRig& rig) {
    rig.keys.SetConfig(ConfigKey::kEdgeTransferDeadlineMs, 60000);
    rig.answer();
    for (int i = 0; i < 8; ++i) {
      rig.receive(0);
      rig.pass(500);
    }
  };
  const struct {
    const char* name;
    std::function<void(LinkRig&)> peer;
    eP2PError result;
    uint32_t afterMs;
    size_t removals;
    uint32_t resultKey;
    uint32_t compositionKey;
    uint32_t timeout = P2PReq::kNoTimeout;
  } cases[] = {
      {"no answer", [](LinkRig&) {}, P2P_ERR_RANGE_RSP_TIMEOUT, 900, 0, 3138, 3872},
      {"no bandwidth", refuse(1), P2P_ERR_NO_ENOUGH_BW, 0, 0, 3139, 3854},
      {"no file", refuse(2), P2P_ERR_NO_REQUIRE_FILE, 0, 2, 3140, 3873},
      {"no data", refuse(3), P2P_ERR_NO_REQUIRE_DATA, 0, 0, 3141, 3873},
      {"bad status", refuse(4), P2P_ERR_REFUSED, 0, 0, 3144, 3899},
      {"rate limit", refuse(5), P2P_ERR_RATE_LIMIT, 0, 0, 3143, 3875},
      {"unknown refusal", refuse(200), P2P_ERR_REFUSED, 0, 0, 3144, 3899},
      {"no packet", [](LinkRig& rig) { rig.answer(); }, P2P_ERR_RECV_TIMEOUT, 1020, 2, 3137, 3870},
      {"deadline while data flows", trickle, P2P_ERR_DOWN_FAIL, 3030, 0, 3134, 3871},
      {"nothing to hand over", onlyDuplicates, P2P_ERR_RECV_TIMEOUT, 3150, 2, 3137, 3871},
      {"the request's own time-out", trickle, P2P_ERR_DOWN_FAIL, 630, 2, 3134, 3871, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P2PReq req = requestFor(0, 2 * kPieceSize);
    req.timeout = c.timeout;
    LinkRig rig(req);
    rig.init();
    c.peer(rig);
    rig.pass(5000);

    EXPECT_EQ(rig.results, Results{c.result});
    EXPECT_EQ(rig.endedAfter, c.afterMs);
    EXPECT_EQ(rig.sent<PeerRemoveRange>().size(), c.removals);
    auto report = rig.report(c.result);
    EXPECT_EQ(report[3003], 1U);
    EXPECT_EQ(report[c.resultKey], 1U);
    EXPECT_GT(report[c.compositionKey], 0U);
  }
}

// Answers of another peer id, another address, another port of an edge node, or about another resource.
TEST(P2PLink, AnswersOfOthersDoNotStopTheResending) {
  LinkRig rig(requestFor(0, 100));
  rig.init();
  rig.answer(RangeResult::kAccept, rig.req.peerId + 1, rig.req.peerAddr);
  rig.answer(RangeResult::kNoRequireFile, rig.req.peerId, kStranger);
  rig.answer(RangeResult::kNoEnoughBw, rig.req.peerId, kPeersOtherPort);
  rig.answer(RangeResult::kAccept, rig.req.peerId, rig.req.peerAddr, "another resource");
  rig.pass(2000);
  EXPECT_EQ(rig.sent<PeerRangeReq>().size(), 3U);
  EXPECT_EQ(rig.counter(P2pStat::kRspTimeouts), 3U);
  EXPECT_EQ(rig.counter(P2pStat::kAccepted), 0U);
  EXPECT_EQ(rig.counter(P2pStat::kDiscardedWireBytes), rig.counter(P2pStat::kRspWireBytes));
  EXPECT_EQ(rig.results, Results{P2P_ERR_RANGE_RSP_TIMEOUT});
}

// A peer that answered one copy of the request may refuse the next, since it is busy with the first.
TEST(P2PLink, OnceReceivingItCountsRefusalsAndRepeatedAcceptancesAndIgnoresThem) {
  for (const bool answered : {true, false}) {  // Accepted by its answer, or by its data alone.
    SCOPED_TRACE(answered);
    LinkRig rig(requestFor(0, 2 * kPacketSize));
    rig.init();
    if (answered) rig.answer();
    rig.receive(0);
    for (uint8_t result = 1; result <= 6; ++result) rig.answer(RangeResult{result});
    rig.answer();
    rig.receive(1);

    EXPECT_EQ(rig.results, Results{P2P_OK});
    EXPECT_TRUE(rig.runs.areExactly(rig.req));
    EXPECT_EQ(rig.sent<PeerRemoveRange>().size(), 0U);
    for (const P2pStat refused :
         {P2pStat::kRefusedNoBandwidth, P2pStat::kRefusedNoFile, P2pStat::kRefusedNoData, P2pStat::kRefusedRateLimit}) {
      EXPECT_EQ(rig.counter(refused), 1U);
    }
    EXPECT_EQ(rig.counter(P2pStat::kAccepted), 1U);
  }

  LinkRig rig(requestFor(0, 2 * kPacketSize));
  rig.init();
  rig.answer();
  rig.receive(0);
  rig.pass(900);
  rig.answer();  // A late copy, which must not put off the silence limit.
  rig.pass(300);
  EXPECT_EQ(rig.results, Results{P2P_ERR_RECV_TIMEOUT});
  EXPECT_EQ(rig.endedAfter, 1020U);
  EXPECT_EQ(rig.counter(P2pStat::kAccepted), 1U);
}

TEST(P2PLink, DataMayPrecedeTheAnswerAndSuccessIsNeverAcknowledged) {
  LinkRig rig(requestFor(777, 100000));
  rig.init();
  rig.pass(60);
  rig.receive(0, 63);
  rig.pass(920);
  rig.answer();
  rig.pass(20);
  rig.receive(64, 97, /*resent=*/true);
  rig.pass(5000);

  EXPECT_EQ(rig.results, Results{P2P_OK});
  EXPECT_TRUE(rig.runs.areExactly(rig.req));
  EXPECT_EQ(rig.frames.size(), 1U);  // The one request.
  auto report = rig.report(P2P_OK);
  const std::map<uint32_t, uint32_t> expected = {
      {3002, 1},   {3005, 100000}, {3021, 100000}, {3023, 100000}, {3026, 100000}, {3100, 1},    {3101, 1},
      {3102, 1},   {3107, 0x100},  {3606, 100000}, {3607, 1000},   {4500, 60},     {4506, 1000}, {4508, 100},
      {4512, 940}, {4514, 106},    {5100, 98},     {3800, 13333},  {3801, 8738},   {3802, 4595}, {3910, 4595}};
  for (const auto& [key, value] : expected) EXPECT_EQ(report[key], value) << key;
}

TEST(P2PLink, IgnoresEverythingBeforeInitAndAfterItsEnd) {
  LinkRig succeeded(requestFor(0, 10));
  succeeded.receive(0);
  succeeded.answer(RangeResult::kRateLimit);
  EXPECT_TRUE(succeeded.results.empty());
  succeeded.init();
  succeeded.receive(0);
  succeeded.receive(0);
  succeeded.answer(RangeResult::kRateLimit);
  EXPECT_EQ(succeeded.results, Results{P2P_OK});
  EXPECT_EQ(succeeded.counter(P2pStat::kCompleteBytes), 10U);

  P2PReq impatient = requestFor(0, 2048);
  impatient.timeout = 10;
  LinkRig failed(impatient);
  failed.init();
  failed.receive(0);
  failed.pass(30);
  failed.receive(1);
  failed.answer(RangeResult::kRateLimit);
  failed.pass(5000);
  EXPECT_EQ(failed.results, Results{P2P_ERR_DOWN_FAIL});
  EXPECT_EQ(failed.runs.size(), 0U);
  EXPECT_EQ(failed.report(P2P_ERR_DOWN_FAIL)[3904], 1024U * 8 / 60);
}

// A client peer's NAT may give it another port, but an edge node's address is its own.
TEST(P2PLink, TakesPacketsFromItsPeerAloneAndFromAnEdgeNodesPortAlone) {
  for (const bool isP2P : {false, true}) {
    SCOPED_TRACE(isP2P);
    P2PReq req = requestFor(0, 10);
    req.isP2P = isP2P;
    LinkRig rig(req);
    const std::string wrong(10, 'x');
    const std::string right = testnet::Content(req.fileName).bytes(0, 10);
    rig.init();
    rig.deliver(0, wrong, kStranger);
    rig.deliverFull(req.peerId, 0, wrong, kStranger);
    rig.deliverFull(req.peerId + 1, 0, wrong, req.peerAddr);
    if (!isP2P) rig.deliver(0, wrong, kPeersOtherPort);
    EXPECT_EQ(rig.counter(P2pStat::kDiscardedWireBytes), rig.counter(P2pStat::kWireBytes));

    rig.deliverFull(req.peerId, 0, right, isP2P ? kPeersOtherPort : req.peerAddr);
    ASSERT_TRUE(rig.runs.areExactly(req));
    EXPECT_EQ(rig.runs.all[0].msgCount, 1U);
  }
}

// One node may serve us several resources; what it says of another one is no part of this transfer. A peer may leave
// the resource id out.
TEST(P2PLink, TakesDataOfItsOwnResourceAlone) {
  LinkRig rig(requestFor(0, 2 * kPacketSize));
  const std::string other(40, 'b');
  const testnet::Content otherContent("other.mp4");
  rig.init();
  rig.answer();
  rig.answer(RangeResult::kNoEnoughBw, rig.req.peerId, rig.req.peerAddr, other);
  for (const uint32_t seq : {0, 1}) {
    rig.deliverFull(rig.req.peerId, packetOffset(0, seq), otherContent.bytes(packetOffset(0, seq), kPacketSize),
                    rig.req.peerAddr, other);
  }
  EXPECT_TRUE(rig.results.empty());
  EXPECT_EQ(rig.counter(P2pStat::kPacketsRefused), 2U);
  EXPECT_EQ(rig.counter(P2pStat::kRefusedBytes), 2 * kPacketSize);

  const testnet::Content content(rig.req.fileName);
  rig.deliverFull(rig.req.peerId, 0, content.bytes(0, kPacketSize), rig.req.peerAddr, rig.req.resId);
  rig.deliverFull(rig.req.peerId, kPacketSize, content.bytes(kPacketSize, kPacketSize), rig.req.peerAddr);
  EXPECT_EQ(rig.results, Results{P2P_OK});
  ASSERT_TRUE(rig.runs.areExactly(rig.req));
  EXPECT_EQ(rig.runs.all[0].msgCount, 3U) << "the peer's own answer and packets";
}

// Anyone may send a transfer what it drops, as fast as it likes. Each drop is counted; a line tells of them once a
// second, for each reason.
TEST(P2PLink, LogsTheDropsOfAFloodOnceASecond) {
  const LogCapture log;
  LinkRig rig(requestFor(0, 100));
  holdOffTimeOuts(rig.keys);
  rig.init();
  const auto flood = [&](int copies) {
    for (int copy = 0; copy < copies; ++copy) {
      rig.deliver(0, "x", kStranger);
      rig.answer(RangeResult::kAccept, rig.req.peerId, rig.req.peerAddr, "another resource");
    }
  };
  flood(50);
  rig.pass(1000);
  flood(1);

  EXPECT_EQ(rig.counter(P2pStat::kDiscardedWireBytes), rig.counter(P2pStat::kWireBytes));
  EXPECT_EQ(rig.counter(P2pStat::kAccepted), 0U);
  const std::string lines = log.finish();
  EXPECT_EQ(occurrences(lines, "not from peer"), 2U);
  EXPECT_EQ(occurrences(lines, "not of " + rig.req.resId), 2U);
  EXPECT_EQ(occurrences(lines, "49 more"), 2U);
}

// A name that leaves no room for the fields after it is cut, and the cut is told of once.
TEST(P2PLink, ALongFileNameIsCutSoThatTheRequestKeepsItsTail) {
  P2PReq req = requestFor(0, 100);
  req.fileName = "https://cdn.example/videos/" + std::string(600, 'n') + "/";
  LinkRig rig(req);
  rig.init();
  rig.pass(400);

  const std::vector<PeerRangeReq> sent = rig.sent<PeerRangeReq>();
  ASSERT_EQ(sent.size(), 2U);
  for (const PeerRangeReq& request : sent) {
    EXPECT_EQ(std::tie(request.appId, request.host), std::tie(req.appId, req.host));
    EXPECT_EQ(request.edgeFlag, 1);
    EXPECT_GT(request.fileName.size(), 300U);
    EXPECT_TRUE(req.fileName.starts_with(request.fileName));
  }
  EXPECT_EQ(rig.cutNotes, 1U);
}

TEST(P2PLink, ReportsAPieceThreeTimesAndAgainForANewLoss) {
  LinkRig rig(requestFor(0, 3 * kPieceSize));
  rig.keys.SetConfig(ConfigKey::kEdgePacketTimeoutMs, 60000);
  rig.init();
  rig.receive(1, 5);
  rig.pass(100);
  EXPECT_EQ(takeAcks(rig), Acks{});
  rig.pass(20);
  EXPECT_EQ(takeAcks(rig), (Acks{{0, 5, 0b111110}}));
  rig.pass(300);
  EXPECT_EQ(takeAcks(rig), Acks{});
  rig.pass(1000);
  EXPECT_EQ(takeAcks(rig).size(), 2U);

  rig.receive(6);
  rig.pass(120);
  EXPECT_EQ(takeAcks(rig), Acks{});
  rig.receive(8);
  rig.pass(120);
  EXPECT_EQ(takeAcks(rig), (Acks{{0, 8, 0b101111110}}));
}

TEST(P2PLink, ReportsEarlierPiecesInFullAndOnlyTheLastOnesTail) {
  LinkRig rig(requestFor(0, 2 * kPieceSize + 3000));
  rig.init();
  rig.receive(0, 3);
  rig.receive(32, 33);
  rig.pass(120);
  EXPECT_EQ(takeAcks(rig), (Acks{{0, 31, 0b1111}}));

  rig.receive(4, 63);
  rig.pass(60);
  rig.receive(64, 65);
  rig.pass(60);
  EXPECT_EQ(takeAcks(rig), Acks{});
  rig.pass(120);
  EXPECT_EQ(takeAcks(rig), (Acks{{64, 2, 0b11}}));
}

// After a drop at the socket, a peer that fell silent is told what the link still awaits. The pieces of which nothing
// came are told within the count and the period of a piece's reports, however often the socket drops again.
TEST(P2PLink, TellsASilentPeerWhatItAwaitsAfterADropWithinAPiecesLimits) {
  LinkRig rig(requestFor(0, 3 * kPieceSize));
  holdOffTimeOuts(rig.keys);
  rig.init();
  rig.answer();
  const auto tailAfterADrop = [&] {
    rig.link->onSocketDrop(rig.now, /*atOnce=*/false);
    rig.link->checkLostTail(rig.now, *rig.link->lastHeardStamp());
    return takeAcks(rig);
  };
  const Acks nothingCame{{0, 31, 0}, {32, 31, 0}, {64, 31, 0}};
  rig.pass(101);
  EXPECT_EQ(tailAfterADrop(), nothingCame);
  rig.pass(30);
  EXPECT_EQ(tailAfterADrop(), Acks{});
  for (int again = 0; again < 2; ++again) {
    rig.pass(300);
    EXPECT_EQ(tailAfterADrop(), nothingCame);
  }
  rig.pass(300);
  EXPECT_EQ(tailAfterADrop(), Acks{});

  rig.receive(0, 9);  // The count starts afresh.
  rig.pass(101);
  EXPECT_EQ(tailAfterADrop(), (Acks{{0, 31, 0x3FF}, {32, 31, 0}, {64, 31, 0}}));
}

// Packets 0 to 9 came, with no time-out in the way.
void startWithFirstPackets(LinkRig& rig) {
  holdOffTimeOuts(rig.keys);
  rig.init();
  rig.receive(0, 9);
}

// A packet beyond the newest was sent after what the drop took, and so is what follows it: that waits for a later drop.
TEST(P2PLink, AfterADropOnlyAPacketBeyondTheNewestLetsTheTailWait) {
  const struct {
    const char* name;
    uint32_t after;
    Acks told;
  } cases[] = {
      {"a resend of a gap", 10, Acks{{32, 31, 0b1111}, {64, 31, 0}}},
      {"a packet beyond the newest", 36, Acks{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig(requestFor(0, 3 * kPieceSize));
    startWithFirstPackets(rig);
    rig.receive(11, 35);
    rig.link->onSocketDrop(rig.now, /*atOnce=*/false);
    rig.receive(c.after);
    rig.pass(101);
    takeAcks(rig);
    rig.link->checkLostTail(rig.now, *rig.link->lastHeardStamp());
    EXPECT_EQ(takeAcks(rig), c.told);
  }
}

// After a drop that is reported at once, a gap is told as soon as a packet shows it, once, within a piece's limits and
// only until the tail wait has passed. No tick comes between, as none does under a frozen clock.
TEST(P2PLink, AfterADropReportsAGapAsSoonAsAPacketShowsIt) {
  const struct {
    const char* name;
    bool reportedBefore;
    uint32_t laterMs;
    Acks told;
    bool asksAgain;
  } cases[] = {
      {"a gap shown after the drop", false, 0, Acks{{0, 12, 0x1BFF}}, false},
      {"a piece reported within its period", true, 0, Acks{}, true},
      {"a gap shown once the tail wait has passed", false, 101, Acks{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig(requestFor(0, 3 * kPieceSize));
    startWithFirstPackets(rig);
    if (c.reportedBefore) {
      rig.receive(11);
      rig.pass(120);
      ASSERT_EQ(takeAcks(rig).size(), 1U);
    }
    EXPECT_TRUE(rig.link->onSocketDrop(rig.now, /*atOnce=*/true));
    EXPECT_EQ(takeAcks(rig), Acks{});
    rig.now += c.laterMs;
    rig.receive(11, 12);
    EXPECT_EQ(rig.link->reportSeenLosses(rig.now), c.asksAgain);
    EXPECT_EQ(takeAcks(rig), c.told);
    if (!c.asksAgain) {
      EXPECT_FALSE(rig.link->reportSeenLosses(rig.now));
      EXPECT_EQ(takeAcks(rig), Acks{});
    }
  }
}

TEST(P2PLink, SplitsALongReportIntoMessagesThatFit) {
  LinkRig rig(requestFor(0, 130 * kPieceSize));
  rig.init();
  for (uint32_t piece = 0; piece < 130; ++piece) rig.receive(piece * kPacketsPerPiece + 1);
  rig.pass(120);
  std::vector<size_t> sizes;
  for (const PeerDataAckMsg& ack : rig.sent<PeerDataAckMsg>()) {
    sizes.push_back(ack.pieces.size());
    EXPECT_EQ(ack.appId, rig.req.appId);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{60, 60, 10}));
}

TEST(P2PLink, ACancelTellsThePeerAndBooksWhatWasOutstanding) {
  P2PReq req = requestFor(0, 40000);
  req.peerAddr = common::SockAddr("[::1]:4000");
  req.isP2P = true;
  LinkRig rig(req);
  rig.keys.SetConfig(ConfigKey::kClientRemoveRangeCopies, 3);
  rig.init();
  rig.receive(0, 9);
  rig.pass(120);
  rig.receive(10, 11);
  rig.link->CancelRequest(0);

  EXPECT_TRUE(rig.results.empty());
  EXPECT_EQ(rig.sent<PeerRemoveRange>().size(), 3U);
  auto report = rig.report(P2P_STOPPED, /*cancelled=*/true);
  const uint32_t cancelled = 40000 + (40000 - 12 * 1024) + 2048;
  EXPECT_EQ(report[7830], cancelled * 8 / 60);
  EXPECT_EQ(report[7800], (cancelled + 10240) * 8 / 60);
  for (const uint32_t key : {7003, 7004, 7130, 7146, 7148}) EXPECT_EQ(report[key], 1U) << key;
}

// Whatever is pushed, no time-out ends a transfer before its peer could answer, and a silent peer is given up.
TEST(P2PLink, PushedTimeOutsLetAPeerAnswerAndStillEnd) {
  const auto steady = [](LinkRig& rig) {
    rig.pass(200);
    rig.answer();
    for (uint32_t seq = 0; seq < 2 * kPacketsPerPiece; ++seq) {
      rig.receive(seq);
      rig.pass(10);
    }
  };
  const auto silent = [](LinkRig& rig) { rig.answer(); };
  const std::vector<ConfigKey> edgeWaits = {ConfigKey::kEdgeTransferDeadlineMs, ConfigKey::kEdgeHandOverTimeoutMs,
                                            ConfigKey::kEdgePacketTimeoutMs};
  const std::vector<ConfigKey> clientWaits = {ConfigKey::kClientTransferDeadlineMs, ConfigKey::kClientHandOverTimeoutMs,
                                              ConfigKey::kClientPacketTimeoutMs};
  const struct {
    const char* name;
    bool isP2P;
    std::vector<ConfigKey> keys;
    int32_t pushed;
    std::function<void(LinkRig&)> peer;
    eP2PError result;
    uint32_t withinMs;
  } cases[] = {
      {"no deadline", false, {ConfigKey::kEdgeTransferDeadlineMs}, 0, steady, P2P_OK, 1000},
      {"no time to hand over", false, {ConfigKey::kEdgeHandOverTimeoutMs}, 0, steady, P2P_OK, 1000},
      {"no silence between packets", false, {ConfigKey::kEdgePacketTimeoutMs}, 0, steady, P2P_OK, 1000},
      {"a client peer's, almost none", true, clientWaits, 1, steady, P2P_OK, 1000},
      {"endless", false, edgeWaits, -1, silent, P2P_ERR_RECV_TIMEOUT, 300030},
      {"a client peer's, past 2^31 ms", true, clientWaits, INT32_MIN, silent, P2P_ERR_RECV_TIMEOUT, 300030},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P2PReq req = requestFor(0, 2 * kPieceSize);
    req.isP2P = c.isP2P;
    LinkRig rig(req);
    for (const ConfigKey key : c.keys) rig.keys.SetConfig(key, c.pushed);
    rig.init();
    c.peer(rig);
    rig.pass(c.withinMs);
    EXPECT_EQ(rig.results, Results{c.result});
    EXPECT_EQ(rig.runs.areExactly(req), c.result == P2P_OK);
  }
}

TEST(P2PLink, PushedExtremesDoNotFloodThePeer) {
  LinkRig rig(requestFor(0, 100));
  rig.keys.SetConfig(ConfigKey::kEdgeRangeReqResendMs, 0);
  rig.keys.SetConfig(ConfigKey::kEdgeRangeRspTimeoutMs, -1);
  rig.keys.SetConfig(ConfigKey::kEdgeRemoveRangeCopies, -1);
  rig.init();
  rig.pass(5000);
  EXPECT_EQ(rig.results, Results{P2P_ERR_RECV_TIMEOUT});
  EXPECT_LT(rig.frames.size(), 400U);
}

}  // namespace
}  // namespace test
