#include "peer/channels/res_channel.h"

#include <set>

#include "peer/node_rig.h"

namespace kelt_pcdn::main_access {
namespace {

class ResChannelTest : public ChannelRig {
 protected:
  PeerNodePtr addPeer(ResChannel& to, uint64_t peerId, uint32_t rtt = 20, uint32_t subStreams = 4) {
    auto node = std::make_shared<PeerNodeInfo>(listed(peerId, to.resId));
    node->upSubStreamNum = subStreams;
    node->rttStat.add(rtt, 0);
    channels.SetPeerNode(peerId, node, PeerNodeType::kPcdn);
    to.AddPunchedPeer(node);
    return node;
  }

  const ResChannelMgr::ChannelPtr channel = openChannel("res");
};

TEST_F(ResChannelTest, SelectsTheBestPeerThatHasRoom) {
  EXPECT_EQ(channel->SelectPeer({}), ResChannel::kNoPeer);
  addPeer(*channel, 1, 700, 9);  // too far away
  addPeer(*channel, 2, 699, 1);
  addPeer(*channel, 3, 10, 5);
  addPeer(*channel, 4, 1, 0);
  addPeer(*channel, 5, 100, 2);
  addPeer(*channel, 6, 1);
  channels.DeletePeerNode(6, PeerNodeType::kPcdn);
  push(ConfigKey::kPreferredPeerMaxUses, 3);

  const std::pair<ResChannel::LinksInUse, uint64_t> kCases[] = {
      {{}, 3},
      {{{3, 2}}, 3},
      {{{3, 3}}, 5},                  // 3 is a spare now...
      {{{3, 3}, {5, 2}}, 2},          // ...behind even a slow peer
      {{{3, 4}, {5, 2}, {2, 1}}, 3},  // ...but better than none
      {{{3, 5}, {5, 2}, {2, 1}}, ResChannel::kNoPeer},
  };
  for (const auto& [inUse, expected] : kCases) {
    EXPECT_EQ(channel->SelectPeer(inUse), expected) << testing::PrintToString(inUse);
  }
  EXPECT_EQ(channel->GetBestPeer({1, 2, 5}), 5U);
}

TEST_F(ResChannelTest, EqualPeersShareTheLoad) {
  for (uint64_t peerId : {1, 2, 3}) addPeer(*channel, peerId);
  std::set<uint64_t> chosen;
  for (int i = 0; i < 200; ++i) chosen.insert(channel->SelectPeer({}));
  EXPECT_THAT(chosen, ElementsAre(1, 2, 3));
}

TEST_F(ResChannelTest, ListsOnlyHoldersOfTheWholeResourceAndCreditsTheirData) {
  auto partial = std::make_shared<PeerNodeInfo>(listed(1));
  partial->resRanges["res"] = {{0, 500}};
  channel->AddPunchedPeer(partial);
  channel->AddPunchedPeer(std::make_shared<PeerNodeInfo>(listed(2, "other")));
  const PeerNodePtr whole = addPeer(*channel, 3);
  channel->AddPunchedPeer(whole);
  EXPECT_THAT(channel->GetPeers(), ElementsAre(3));
  EXPECT_EQ(counter(TaskStat::kPunchedPeersAdded), 1U);

  EXPECT_FALSE(channel->UpdatePeerRecvData(1, 500, 32));
  EXPECT_TRUE(channel->UpdatePeerRecvData(3, 500, 32));
  EXPECT_EQ(whole->lastRecvTime, 500U);
  EXPECT_EQ(whole->recvSinceReport, 32U);
}

TEST_F(ResChannelTest, RemembersThirtyRemovedPeers) {
  for (uint64_t peerId = 1; peerId <= 32; ++peerId) {
    addPeer(*channel, peerId);
    channel->RemovePunchedPeer(peerId, /*remember=*/peerId != 32);
  }
  EXPECT_EQ(channel->GetRemovedPeers().size(), 30U);
  EXPECT_EQ(*channel->GetRemovedPeers().begin(), 2U);
}

TEST_F(ResChannelTest, SpacesItsQueries) {
  const uint32_t start = nowMs();
  EXPECT_TRUE(channel->CanQuery(start) && channel->CanQueryPeer(start, false) && channel->CanQueryPeer(start, true));
  channel->SetLastQueryTime(start);
  channel->SetQueryInterval(30000);

  EXPECT_FALSE(channel->CanQuery(start + 10000));
  EXPECT_TRUE(channel->CanQuery(start + 10001));
  EXPECT_FALSE(channel->CanQueryPeer(start + 1999, true));
  EXPECT_TRUE(channel->CanQueryPeer(start + 2000, true));
  EXPECT_FALSE(channel->CanQueryPeer(start + 29999, false));
  EXPECT_TRUE(channel->CanQueryPeer(start + 30000, false));

  push(ConfigKey::kUseTrackerQueryInterval, 0);
  EXPECT_TRUE(channel->CanQueryPeer(start + 10000, false));
  addPeer(*channel, 1);
  EXPECT_FALSE(channel->CanQueryPeer(start + 60000, true));
}

// A gap of 2^31 ms or more would turn the wrap-safe comparison around, and a query would be due at once.
TEST_F(ResChannelTest, SpacesItsQueriesWhateverIsPushed) {
  enum class Ask { kFirst, kUrgent, kAgain };
  const struct {
    ConfigKey key;
    int32_t pushed;
    Ask ask;
  } kCases[] = {
      {ConfigKey::kEdgeQueryIntervalMs, INT32_MIN, Ask::kFirst},   {ConfigKey::kEdgeQueryIntervalMs, -1, Ask::kFirst},
      {ConfigKey::kEdgeUrgentQueryGapMs, INT32_MIN, Ask::kUrgent}, {ConfigKey::kEdgeUrgentQueryGapMs, -1, Ask::kUrgent},
      {ConfigKey::kPeerQueryIntervalSec, 2147484, Ask::kAgain},  // just over 2^31 ms
      {ConfigKey::kPeerQueryIntervalSec, 4294968, Ask::kAgain},  // 704 ms in 32 bits
      {ConfigKey::kPeerQueryIntervalSec, -1, Ask::kAgain},
  };
  push(ConfigKey::kUseTrackerQueryInterval, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << static_cast<uint32_t>(c.key) << " pushed " << c.pushed);
    const auto before = static_cast<int32_t>(config.GetConfig(c.key));
    push(c.key, c.pushed);
    const auto fresh = openChannel("fresh");
    const auto mayAsk = [&](uint32_t now) {
      return c.ask == Ask::kFirst ? fresh->CanQuery(now) : fresh->CanQueryPeer(now, c.ask == Ask::kUrgent);
    };
    const uint32_t start = after(1);
    fresh->SetLastQueryTime(start);
    EXPECT_FALSE(mayAsk(after(1000)));
    EXPECT_TRUE(mayAsk(after(3600 * 1000)));
    channels.DeleteResChannel("fresh");
    push(c.key, before);
  }

  push(ConfigKey::kUseTrackerQueryInterval, 1);
  channel->SetLastQueryTime(after(1));
  channel->SetQueryInterval(UINT32_MAX);  // the tracker's own
  EXPECT_FALSE(channel->CanQueryPeer(after(1000), false));
  EXPECT_TRUE(channel->CanQueryPeer(after(3600 * 1000), false));
}

// A need of 0 is the tracker's way to have every answer dropped.
TEST_F(ResChannelTest, HasEnoughPeersWhenNoneAreNeededAndKeepsNoIdleChannelForEver) {
  push(ConfigKey::kNeedPeerNum, 1);
  EXPECT_FALSE(channel->IsEnoughPeerNum());
  addPeer(*channel, 1);
  EXPECT_TRUE(channel->IsEnoughPeerNum());
  push(ConfigKey::kNeedPeerNum, 0);
  EXPECT_TRUE(openChannel("unneeded")->IsEnoughPeerNum());
  channels.DeleteResChannel("unneeded");

  channel->AddUserCnt();
  for (const int32_t pushed : {2147484, 4294967, -1}) {
    SCOPED_TRACE(pushed);
    push(ConfigKey::kChannelIdleSec, pushed);
    openChannel("idle");
    EXPECT_THAT(channels.CollectIdleChannels(after(1000)), IsEmpty());
    EXPECT_THAT(channels.CollectIdleChannels(after(3600 * 1000)), ElementsAre("idle"));
    channels.DeleteResChannel("idle");
  }
}

TEST_F(ResChannelTest, AppliesTheTrackersCodes) {
  const struct {
    int32_t code;
    bool hasPeer, answered, takesSize, disabled, refused;
  } kCases[] = {
      {0, false, true, true, false, false},      {-2100, false, true, true, false, false},
      {-2199, false, true, true, false, false},  {-2200, false, true, false, false, false},
      {-2099, false, true, false, false, false}, {-2025, false, false, false, false, false},
      {-2001, true, true, true, true, true},     {-2005, true, true, true, true, false},
      {-2006, true, true, true, true, false},    {-2017, false, true, true, true, true},
      {-2017, true, true, true, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const auto fresh = openChannel("fresh");
    if (c.hasPeer) addPeer(*fresh, 1);
    fresh->SetLastQueryTime(0);
    fresh->OnPeerListQueryRsp(answerOf(c.code));
    EXPECT_FALSE(fresh->IsQuerying());
    EXPECT_EQ(fresh->HasAnswered(), c.answered);
    EXPECT_EQ(fresh->IsTrackerNotReady(), !c.answered);
    EXPECT_EQ(fresh->GetFileSize() != 0, c.takesSize);
    EXPECT_EQ(fresh->IsDisableQueryPeer(), c.disabled);
    EXPECT_EQ(fresh->IsQueryRefused(), c.refused);
    channels.DeleteResChannel("fresh");
  }
}

TEST_F(ResChannelTest, AnnouncesEachNewFileSizeOnce) {
  std::vector<uint64_t> announced;
  EventHandler listener;
  listener.RegisterHandler(EventType::kResFileSizeUpdate, [&](const BaseEvent& event) {
    announced.push_back(static_cast<const ResFileSizeUpdateEvent&>(event).fileSize);
  });
  channels.Connect(&listener);
  for (uint64_t size : {0, 100, 100, 0, 200}) channel->TryUpdateFileSize(size);
  EXPECT_THAT(announced, ElementsAre(100, 200));
}

TEST_F(ResChannelTest, OnlyChannelsWithoutUsersAreGivenUp) {
  channel->AddUserCnt();
  channel->DeclineUserCnt(2);  // refused
  addPeer(*channel, 1);
  EXPECT_EQ(channels.SelectLongestUnusedChannel(), "");

  openChannel("old");
  after(10000);
  openChannel("new");
  EXPECT_EQ(channels.SelectLongestUnusedChannel(), "old");
  EXPECT_THAT(channels.CollectIdleChannels(after(50000)), IsEmpty());
  EXPECT_THAT(channels.CollectIdleChannels(after(1)), ElementsAre("old"));

  channel->SetLastQueryTime(after(1));
  channels.Sweep();
  EXPECT_TRUE(channel->CanQuery(after(1)));
  EXPECT_FALSE(channels.GetResChannel("new"));
  EXPECT_EQ(openChannel("res"), channel);
  EXPECT_TRUE(channel->IsPunchedPeerEmpty());
  EXPECT_FALSE(channels.GetPeerNode(1, PeerNodeType::kPcdn));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
