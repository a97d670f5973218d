#include "peer/nodes/peer_finder.h"

#include "peer/node_rig.h"
#include "support/wait.h"

namespace kelt_pcdn::main_access {
namespace {

class PeerFinderTest : public NodeRig {
 protected:
  PeerFinderTest() {
    listener.RegisterHandler(EventType::kGetPCDNPeerList, [this](const BaseEvent& event) {
      queries.push_back(static_cast<const GetPCDNPeerListEvent&>(event));
    });
  }

  FetchCode fetch(uint32_t now) { return finder.FetchPeer(*channel, /*urgent=*/false, now, PeerNodeType::kPcdn); }

  void queryAndWait(const std::string& resId = "res", uint64_t key = 1) {
    callbacks.AddCallback(resId, key, [this](PeerQueryResult result, uint64_t, const auto& peers) {
      results.push_back(result);
      records = peers;
    });
    ChannelInfo info;
    info.resId = resId;
    finder.QueryPeerNodeInfo(info, key, nowMs());
  }

  void answer(const PCDNPeerListQueryRsp& rsp) { queries.back().callback(std::make_shared<PCDNPeerListQueryRsp>(rsp)); }

  std::vector<GetPCDNPeerListEvent> queries;
  std::vector<PeerQueryResult> results;
  std::vector<CallbackRecord> records;
};

TEST_F(PeerFinderTest, AsksForWhatIsMissingAndExcludesWhatItHasOrCannotReach) {
  push(ConfigKey::kNeedPeerNum, 3);
  punched(200);
  for (uint64_t peerId = 1; peerId <= 60; ++peerId) table.failPunching(peerId, nowMs());
  EXPECT_EQ(fetch(nowMs()), FetchCode::kOk);
  EXPECT_EQ(fetch(after(9999)), FetchCode::kOk);
  ASSERT_EQ(queries.size(), 1U);
  EXPECT_EQ(queries[0].channelInfo.url, "http://origin/file");
  EXPECT_EQ(queries[0].need, 2U);
  EXPECT_EQ(queries[0].exclude.size(), 50U);
  EXPECT_TRUE(queries[0].exclude.contains(200) && queries[0].exclude.contains(49));

  punched(201);
  punched(202);
  fetch(after(1));
  ASSERT_EQ(queries.size(), 2U);
  EXPECT_TRUE(queries[1].need == 0 && queries[1].querySeq == 1);
  punched(203);
  fetch(after(10000));
  EXPECT_EQ(queries.size(), 2U);
}

// A tracker keeps a device from taking peers so: whatever it lists is enough already.
TEST_F(PeerFinderTest, APushedNeedOfNoPeersTakesNone) {
  push(ConfigKey::kNeedPeerNum, 0);
  EXPECT_EQ(fetch(nowMs()), FetchCode::kOk);
  ASSERT_EQ(queries.size(), 1U);
  EXPECT_EQ(queries[0].need, 0U);
  auto rsp = answerOf(0);
  rsp.peers = {listed(1)};
  answer(rsp);
  EXPECT_FALSE(hasRecord(1));
  EXPECT_THAT(channel->GetPeers(), IsEmpty());
}

TEST_F(PeerFinderTest, SaysWhyItDoesNotAsk) {
  EXPECT_EQ(finder.FetchPeer(ChannelInfo{}, false, nowMs(), PeerNodeType::kPcdn), FetchCode::kNoChannel);
  EXPECT_EQ(finder.FetchPeer(*channel, false, nowMs(), PeerNodeType::kP2p), FetchCode::kNetworkOff);
  channel->SetDisableQueryPeer();
  EXPECT_EQ(fetch(nowMs()), FetchCode::kQueriesDisabled);
  push(ConfigKey::kServerPeerSwitch, 0);
  EXPECT_EQ(fetch(nowMs()), FetchCode::kNetworkOff);
  queryAndWait();
  queryAndWait("unknown");
  EXPECT_THAT(results, ElementsAre(PeerQueryResult::kNotStarted, PeerQueryResult::kNotStarted));
  EXPECT_THAT(queries, IsEmpty());
}

TEST_F(PeerFinderTest, GivesEachAnswersOutcomeToTheWaitingCallerAndCountsIt) {
  const std::pair<int32_t, uint32_t> kCases[] = {{0, 0},           {-2150, 0},        {-2100, 0},
                                                 {-2007, 0x10000}, {-2001, 0x20000},  {-2017, 0x30000},
                                                 {-2025, 0x40000}, {-2200, 0x130000}, {-2005, 0x130000}};
  for (const auto& [code, result] : kCases) {
    const std::string resId = std::to_string(code);
    openChannel(resId);
    results.clear();
    queryAndWait(resId);
    answer(answerOf(code, 1000, resId));
    answer(answerOf(code, 1000, resId));
    EXPECT_THAT(results, ElementsAre(static_cast<PeerQueryResult>(result))) << code;
  }
  EXPECT_EQ(counter(TaskStat::kAnswers), 16U);
  EXPECT_EQ(counter(TaskStat::kFirstAnswers), 8U);
  EXPECT_EQ(counter(TaskStat::kAnswersValid), 6U);
  EXPECT_EQ(counter(TaskStat::kFirstAnswersNoResource), 1U);
  EXPECT_EQ(counter(TaskStat::kAnswersNoEdgeNode), 2U);
}

TEST_F(PeerFinderTest, ServesLaterCallersFromWhatItKnows) {
  fetch(nowMs());
  auto rsp = answerOf(0);
  rsp.peers = {listed(1)};
  answer(rsp);
  queryAndWait();
  EXPECT_THAT(results, IsEmpty());  // a punch is under way

  table.dropPunching(1);
  queryAndWait();
  punched(2)->capabilityFlags = 3;
  queryAndWait();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_TRUE(records[0].peerId == 2 && records[0].protocolFlags == 2 && records[0].address == wanOf(2));

  table.dropPunched(2);
  answer(answerOf(-2017));
  queryAndWait();
  EXPECT_THAT(results,
              ElementsAre(PeerQueryResult::kAbandoned, PeerQueryResult::kOk, PeerQueryResult::kNoPeerAvailable));
  EXPECT_EQ(queries.size(), 1U);
}

TEST_F(PeerFinderTest, ReleasesACallerAfterTwoSecondsWithoutAnAnswer) {
  queryAndWait("res", 1);
  queryAndWait("res", 2);
  callbacks.DeleteCallback("res", 2);
  after(2000);
  thread->start();
  EXPECT_TRUE(test::waitUntil([&] {
    bool querying = true;
    EXPECT_TRUE(thread->syncCall([&] { querying = channel->IsQuerying(); }));
    return !querying;
  }));
  thread->stop();
  EXPECT_THAT(results, ElementsAre(PeerQueryResult::kTimedOut));
}

TEST_F(PeerFinderTest, ANewFileSizeDropsThePeersOfTheOldContent) {
  fetch(nowMs());
  answer(answerOf(0, 1000));
  punched(1);
  punched(2)->AddResRange("other", {{0, 0}});
  answer(answerOf(0, 0));
  answer(answerOf(-2007, 2000));
  EXPECT_THAT(channel->GetPeers(), ElementsAre(1, 2));

  answer(answerOf(0, 2000));
  EXPECT_THAT(channel->GetPeers(), IsEmpty());
  EXPECT_TRUE(!hasRecord(1) && table.isPunched(2));
  EXPECT_THAT(sent, IsEmpty());
}

TEST_F(PeerFinderTest, DropsAnAnswerThatNobodyNeedsAnyMore) {
  auto rsp = answerOf(0);
  rsp.peers = {listed(1)};
  {
    PeerFinder shortLived(context, table, intake, callbacks, events, thread);
    shortLived.FetchPeer(*channel, false, nowMs(), PeerNodeType::kPcdn);
  }
  answer(rsp);
  fetch(after(10000));
  channels.DeleteResChannel("res");
  answer(rsp);
  EXPECT_FALSE(hasRecord(1));
}

TEST_F(PeerFinderTest, TellsTheFileSizeOnlyWhileItHasPeers) {
  const auto sizeOf = [&](const std::string& resId) {
    const GetFileSizeEvent event{{}, resId, std::make_shared<FileSizeResult>()};
    finder.OnGetFileSizeEvent(event);
    return event.result->get();
  };
  EXPECT_EQ(sizeOf("unknown"), -2);
  punched(1);
  EXPECT_EQ(sizeOf("res"), -2);
  channel->OnPeerListQueryRsp(answerOf(-2017, 5000));
  EXPECT_EQ(sizeOf("res"), 5000);
  table.dropPunched(1);
  EXPECT_EQ(sizeOf("res"), -4);
  channel->SetDisableQueryPeer();
  EXPECT_EQ(sizeOf("res"), -3);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
