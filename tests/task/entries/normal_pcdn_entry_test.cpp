#include "task/entries/normal_pcdn_entry.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "base/events.h"
#include "protocol/messages/transfer_messages.h"
#include "protocol/udp_protocol.h"
#include "task/block_sink.h"
#include "task/task_rig.h"
#include "testnet/loopback.h"
#include "testnet/udp_server.h"
#include "transfer/p2p_client.h"

namespace kelt_pcdn::main_access {
namespace {

using p2plib::eP2PError;
using p2plib::P2PClient;

constexpr uint64_t kRange = 131072;
constexpr uint64_t kMiB = 1 << 20;

struct Outcome {
  CacheRange range;
  uint32_t code = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.range.first << '-' << outcome.range.last << ':' << outcome.code;
  }
};
using Outcomes = std::vector<Outcome>;

// Writes data to the cache as every task does, and notes results where others act on them.
struct RecordingTask : BaseTask {
  RecordingTask(TaskReqInfo request, TaskMgr& mgr) : BaseTask(std::move(request), mgr) {}

  void Start() override {}
  bool StartRangeTask() override { return true; }
  void OnRangeData(eDownloaderType, const PacketDataPara& packet, uint32_t subCacheId) override {
    EXPECT_GE(static_cast<int>(context().cache.WriteData(taskId(), packet.offset, packet.data, subCacheId, {})), 0);
  }
  void OnRangeComplete(eDownloaderType, uint64_t start, uint64_t end) override { outcomes.push_back({{start, end}}); }
  void OnRangeFailed(eDownloaderType, uint32_t code, uint64_t start, uint64_t end, uint32_t) override {
    outcomes.push_back({{start, end}, code});
  }

  Outcomes outcomes;
};

// The entry among its real neighbours. Its requests go out to a peer that only notes them, and the clock stands still,
// so no transfer ends by itself: the test speaks for the transfers. The engine thread is idle between two steps.
class NormalPCDNEntryTest : public TaskRig, public BlockSink {
 protected:
  struct Request {
    uint32_t id;
    uint64_t peerId;
    CacheRange range;
  };

  NormalPCDNEntryTest() {
    udp_->Start();
    P2PClient::Instance()->initSdk({}, udp_, udp_thread_.get(), &config_->getServerConfig());
    push(ConfigKey::kServerPeerSwitch, 1);
    node_manager_.RegisterHandler(EventType::kDeletePeerNode, [this](const BaseEvent& event) {
      const auto& drop = static_cast<const DeletePeerNodeEvent&>(event);
      channels_->RemovePunchedPeer(drop.resId, drop.peerId);
    });
  }

  ~NormalPCDNEntryTest() override {
    run([&] {
      entry_.reset();
      task_.reset();
    });
    P2PClient::Instance()->unitSdk();
    udp_->Stop();
  }

  // Replaces the task and its entry.
  void open(CacheRange window) {
    run([&] {
      entry_.reset();
      task_.emplace(request(window.first, window.last), *mgr_).eventSender().Connect(&node_manager_);
      cache_->CreateCache(task_->taskId(), window.length(), window.first, function(), false);
      entry_ = std::make_shared<NormalPCDNEntry>(*task_, &*task_);
    });
    blocks.clear();
    requests_.clear();
  }

  ResChannel& channel() { return *channels_->GetResChannel(task_->description().resId); }

  // Peer 1 or 2; the lower id is the better peer.
  PeerNodePtr addPeer(uint64_t peerId) {
    auto node = std::make_shared<PeerNodeInfo>();
    node->peerId = peerId;
    node->wanAddr = peers_.address(peerId - 1);
    node->upSubStreamNum = 100;
    node->rttStat.add(static_cast<uint32_t>(peerId) * 50, nowMs());
    node->AddResRange(task_->description().resId, {{0, 0}});
    run([&] {
      channels_->SetPeerNode(peerId, node, PeerNodeType::kPcdn);
      channel().AddPunchedPeer(node);
    });
    return node;
  }

  void start() {
    run([&] { entry_->StartDownload(); });
  }

  // The ranges that peers were asked for since the last call.
  Ranges asked() {
    const uint64_t started = counter(PeerCounter::kDowningTskCnt);
    std::vector<Request> heard;
    EXPECT_TRUE(test::waitUntil([&] {
      heard = peers_.call([&] { return heard_[task_->taskId()]; });
      return heard.size() == started;
    }));
    Ranges ranges;
    for (auto it = std::next(heard.begin(), static_cast<ptrdiff_t>(requests_.size())); it != heard.end(); ++it) {
      requests_.push_back(*it);
      ranges.push_back(it->range);
    }
    return ranges;
  }

  void receive(const Request& request, CacheRange bytes) {
    run([&] { entry_->onPeerData(request.id, bytes.first, std::make_shared<common::MemBuffer>(bytesOf(bytes)), 1); });
  }

  void end(const Request& request, eP2PError result) {
    P2PClient::Instance()->stopTask(request.id);
    run([&] { entry_->onPeerDone(request.id, result, nullptr); });
  }

  void serve(Request request) {
    receive(request, request.range);
    end(request, eP2PError::P2P_OK);
  }

  // Serves whatever is asked for from now on, as a task and a good peer would.
  void serveTheRest() {
    for (size_t next = requests_.size(); !task_->isCacheComplete(); ++next) {
      start();
      asked();
      ASSERT_LT(next, requests_.size()) << "the download stalls";
      serve(requests_[next]);
    }
  }

  // Returns once the entry's timers of that period have run.
  void advance(uint32_t ms) {
    std::atomic<bool> reached = false;
    common::TaskScope timer(thread_.get());
    timer.postAfter(ms, [&] { reached = true; });
    clock_.advance(ms);
    EXPECT_TRUE(test::waitUntil([&] { return reached.load(); }));
    run([] {});
  }

  uint64_t counter(PeerCounter which) {
    return thread_.call([&] { return task_->pcdnStats().get(which); });
  }

  void onFrame(const testnet::Path& path, const vex_vp2p::EasyPackage& frame) {
    if (const auto request = testnet::decodeAs<vex_vp2p::PeerRangeReq>(frame)) {
      const auto [first, last] = *request->ranges.begin();
      const uint64_t peerId = path.local.ipv4() == testnet::ownIp(1) ? 1 : 2;
      std::vector<Request>& heard = heard_[request->taskId];
      const auto isCopy = [&](const Request& known) { return known.id == request->p2pTaskId; };
      if (std::ranges::none_of(heard, isCopy)) heard.push_back({request->p2pTaskId, peerId, {first, last}});
    }
  }

  std::optional<RecordingTask> task_;
  std::shared_ptr<NormalPCDNEntry> entry_;
  std::vector<Request> requests_;  // the current task's, in the order in which they were started
  test::RunningThread udp_thread_;
  std::shared_ptr<common::UdpProtocol> udp_ = std::make_shared<common::UdpProtocol>(udp_thread_.get());
  std::map<uint32_t, std::vector<Request>> heard_;  // by task, in the order in which the transfers first asked
  testnet::UdpServer peers_{{{testnet::ownIp(1), 0}, {testnet::ownIp(2), 0}},
                            [this](const auto& path, const auto& frame) { onFrame(path, frame); }};
};

TEST_F(NormalPCDNEntryTest, CutsRangesOnTheGridAndFoldsAShortTail) {
  const struct {
    const char* name;
    CacheRange window;
    int32_t rangeBytes;
    Ranges ranges;
  } cases[] = {
      {"a short tail", {0, 2 * kRange - 2}, kRange, {{0, 2 * kRange - 2}}},
      {"a full tail", {0, 2 * kRange - 1}, kRange, {{0, kRange - 1}, {kRange, 2 * kRange - 1}}},
      {"an unaligned start stays alone", {100, 100099}, kRange, {{100, 32767}, {32768, 100099}}},
      {"at least a block", {0, 163839}, 0, {{0, 32767}, {32768, 98303}, {98304, 163839}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    open(test.window);
    push(ConfigKey::kPeerRangeBytes, test.rangeBytes);
    addPeer(1);
    start();
    EXPECT_EQ(asked(), test.ranges);
  }
}

// A pushed speed of 0 must not divide by zero, nor a pushed base wrap the sum round to a time-out of nothing.
TEST_F(NormalPCDNEntryTest, GivesARangeTimeByItsLength) {
  open({0, kRange - 1});
  const struct {
    int32_t speedKiB;
    uint32_t length;
    int32_t baseMs;
    uint32_t timeoutMs;
  } cases[] = {
      {32, kRange, 5000, 9000},         {0, kRange, 5000, 9000},
      {64, kRange, 5000, 7000},         {32, 32767, 5000, 5000},
      {1, 1 << 20, 5000, 1029000},      {32, kRange, -1, 304000},
      {1, UINT32_MAX, -1, 4194603000U}, {1, UINT32_MAX, INT32_MIN, 4194603000U},
  };
  for (const auto& test : cases) {
    push(ConfigKey::kPeerRangeMinSpeedKiB, test.speedKiB);
    push(ConfigKey::kPeerRangeTimeoutBaseMs, test.baseMs);
    uint32_t timeout = 0;
    run([&] { timeout = entry_->GetRangeTimeout(test.length); });
    EXPECT_EQ(timeout, test.timeoutMs) << test.speedKiB << " KiB/s, " << test.length << " bytes, " << test.baseMs;
  }
}

TEST_F(NormalPCDNEntryTest, KeepsToTheLinkBudgetButDoesNotStarve) {
  const CacheRange window{0, 5 * kMiB};
  open(window);
  addPeer(1);
  push(ConfigKey::kIdleTaskLinks, 0);  // counts as 1
  mgr_->onRealLinkNumChange(0, 8);     // other tasks use all links
  start();
  start();
  EXPECT_EQ(asked().size(), 1U);

  mgr_->onRealLinkNumChange(8, 3);
  start();
  EXPECT_EQ(asked().size(), 4U);

  for (const auto& request : requests_) serve(request);
  serveTheRest();
  EXPECT_TRUE(covers(window));
  EXPECT_EQ(counter(PeerCounter::kCacheSizeB), window.length());
  EXPECT_EQ(mgr_->GetRealP2pLinkNum(false), 3U);
}

TEST_F(NormalPCDNEntryTest, JudgesPeerAndRangeByTheResult) {
  using enum eP2PError;
  const struct {
    eP2PError result;
    std::optional<PeerCounter> counter;
    uint32_t subStreams;
    bool dropped;
    uint64_t retriedOn;  // 0: the task is told instead
  } cases[] = {
      {P2P_ERR_DOWN_FAIL, {}, 100, false, 1},
      {P2P_ERR_RECV_TIMEOUT, PeerCounter::kRecvTimeoCnt, 100, false, 1},
      {P2P_ERR_RANGE_RSP_TIMEOUT, PeerCounter::kRanTimeoCnt, 0, false, 2},
      {P2P_ERR_NO_ENOUGH_BW, PeerCounter::kRanNoBWCnt, 0, false, 2},
      {P2P_ERR_RATE_LIMIT, PeerCounter::kRateLimitCnt, 0, false, 2},
      {P2P_ERR_NO_REQUIRE_FILE, PeerCounter::kNoFileCnt, 100, true, 2},
      {P2P_ERR_NO_REQUIRE_DATA, PeerCounter::kNoDataCnt, 100, true, 2},
      {P2P_ERR_REFUSED, {}, 100, true, 0},
  };
  const CacheRange window{0, kRange - 1};
  for (const auto& test : cases) {
    const auto code = static_cast<uint32_t>(test.result);
    SCOPED_TRACE(code);
    open(window);
    const PeerNodePtr first = addPeer(1);
    addPeer(2);
    start();
    ASSERT_EQ(asked(), Ranges{window});
    receive(requests_[0], {1024, 66559});  // one whole block between two torn ones
    end(requests_[0], test.result);

    EXPECT_TRUE(!test.counter || counter(*test.counter) == 1);
    EXPECT_EQ(first->upSubStreamNum, test.subStreams);
    EXPECT_EQ(channel().GetPeers().contains(1), !test.dropped);
    if (test.retriedOn == 0) {
      EXPECT_EQ(task_->outcomes, (Outcomes{{window, code}}));
      continue;
    }
    EXPECT_EQ(task_->outcomes, Outcomes{});
    ASSERT_EQ(asked(), (Ranges{{0, 32767}, {65536, kRange - 1}}));
    EXPECT_EQ(requests_[2].peerId, test.retriedOn);
    serve(requests_[2]);
    serve(requests_[1]);
    EXPECT_TRUE(covers(window));
  }
}

// The size came while the range was on its way: any other peer would refuse it too.
TEST_F(NormalPCDNEntryTest, APeerThatRefusesBytesPastTheEndIsKept) {
  const CacheRange window{0, 2 * kRange - 1};
  open(window);
  addPeer(1);
  addPeer(2);
  start();
  ASSERT_EQ(asked().size(), 2U);
  run([&] { task_->getTaskReqInfo().description->fileSize = kRange + 100; });
  const Request& pastTheEnd = requests_[0].range.first == 0 ? requests_[1] : requests_[0];
  end(pastTheEnd, eP2PError::P2P_ERR_NO_REQUIRE_DATA);

  EXPECT_TRUE(channel().GetPeers().contains(pastTheEnd.peerId));
  EXPECT_EQ(counter(PeerCounter::kNoDataCnt), 1U);
  EXPECT_THAT(heard(task_->taskId()).errors, testing::ElementsAre(0x21000 | 2001));
  EXPECT_EQ(task_->outcomes, Outcomes{});
  start();
  EXPECT_EQ(asked(), Ranges{}) << "nobody is asked again";
}

TEST_F(NormalPCDNEntryTest, AFailureWithNoOtherPeerReachesTheTaskUnlessNothingIsMissing) {
  open({0, 2 * kRange - 1});
  addPeer(1);
  start();
  const Ranges ranges = asked();
  receive(requests_[0], ranges[0]);
  end(requests_[0], eP2PError::P2P_ERR_RECV_TIMEOUT);
  end(requests_[1], eP2PError::P2P_ERR_RANGE_RSP_TIMEOUT);
  EXPECT_EQ(task_->outcomes, (Outcomes{{ranges[0], 0}, {ranges[1], 2008}}));
  EXPECT_TRUE(entry_->IsChainIdle());
}

TEST_F(NormalPCDNEntryTest, ResumesWhatSwitchingPeersOffStopped) {
  const CacheRange window{100, 3 * kMiB};
  open(window);
  addPeer(1);
  start();
  ASSERT_EQ(asked().size(), 8U);
  receive(requests_[0], {100, 1123});
  receive(requests_[2], {163840, 200703});

  push(ConfigKey::kServerPeerSwitch, 0);
  end(requests_[3], eP2PError::P2P_ERR_REFUSED);  // ahead of the entry's next look at the switch
  start();
  EXPECT_TRUE(entry_->IsChainIdle());
  EXPECT_EQ(mgr_->GetRealP2pLinkNum(false), 0U);
  serve(requests_[1]);  // was on its way
  EXPECT_EQ(blocks.size(), 1U);
  EXPECT_EQ(task_->outcomes, Outcomes{});

  push(ConfigKey::kServerPeerSwitch, 1);
  addPeer(1);
  serveTheRest();
  EXPECT_TRUE(covers(window));
  for (const auto& request : requests_) {
    EXPECT_LE(request.range.length(), startsBlock(request.range.first) ? kRange + 1 : kBlockSize);
  }
}

TEST_F(NormalPCDNEntryTest, ARangeWaitsTwoSecondsForAPeer) {
  open({0, 2 * kRange - 1});
  start();
  advance(1500);
  addPeer(1)->upSubStreamNum = 1;
  advance(500);
  EXPECT_EQ(asked(), (Ranges{{0, kRange - 1}}));
  EXPECT_EQ(task_->outcomes, Outcomes{});

  advance(30);
  EXPECT_EQ(task_->outcomes, (Outcomes{{{kRange, 2 * kRange - 1}, 2006}}));
}

TEST_F(NormalPCDNEntryTest, HandsBackTheSubCacheWhenNoPeerWillCome) {
  open({0, 3 * kMiB});
  start();
  channel().SetDisableQueryPeer();
  start();
  ASSERT_EQ(task_->outcomes.size(), 9U);
  EXPECT_EQ(task_->outcomes.front(), (Outcome{{0, kRange - 1}, 2006}));
  EXPECT_EQ(task_->outcomes.back(), (Outcome{{kMiB, 2 * kMiB - 1}, 2006}));
  EXPECT_EQ(counter(PeerCounter::kNoPeerCnt), 9U);
  EXPECT_TRUE(entry_->IsChainIdle());

  // The channel remembers, and a later task is told as well.
  open({0, 99});
  start();
  EXPECT_EQ(task_->outcomes, (Outcomes{{{0, 99}, 2006}}));
}

TEST_F(NormalPCDNEntryTest, HandsBackStoppedRangesToo) {
  open({0, kRange - 1});
  start();
  run([&] { entry_->StopAllTasks(); });
  channel().SetDisableQueryPeer();
  start();
  EXPECT_EQ(task_->outcomes, (Outcomes{{{0, kRange - 1}, 2006}}));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
