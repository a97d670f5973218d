#include "task/entries/normal_http_entry.h"

#include <gmock/gmock.h>

#include "task/entries/http_entry_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class NormalHttpEntryTest : public HttpEntryRig {
 protected:
  // Starts an open-ended task and waits until its size request has been dealt with.
  uint32_t askSize(const TaskReqInfo& wanted) {
    const uint32_t id = add(wanted);
    EXPECT_TRUE(test::waitUntil([&] { return !heard(id).errors.empty() || !heard(id).headers.empty(); }));
    run([] {});
    return id;
  }
};

TEST_F(NormalHttpEntryTest, AnOpenRangeEndsAtTheLastByteThatTheOriginNames) {
  constexpr uint64_t kSize = uint64_t{5} << 30;
  origin_.addResource("real", kSize);
  origin_.addRedirect("movie", origin_.url("real"));
  const uint32_t id = askSize(request(1000, kOpenEnd, origin_.url("movie")));

  EXPECT_THAT(heard(id).fileSizes, ElementsAre(kSize));
  EXPECT_EQ(heard(id).headers.at(0).at("content-range"), "bytes 0-0/5368709120");
  EXPECT_THAT(heard(id).blocks, IsEmpty()) << "the byte that came with the size is not the host's";
  EXPECT_EQ(task(id).state(), BaseTask::State::kDownloading);
  EXPECT_EQ(task(id).getTaskReqInfo().rangeLength, kSize - 1000);

  const http_client::Headers sent = origin_.requests().at(0).headers;
  EXPECT_EQ(sent.at("Range"), "bytes=0-0");
  EXPECT_EQ(sent.at("User-Agent"), "vodQorvix-200001-0(1)");
  EXPECT_EQ(sent.at("OrvaneNet"), "WIFI");
  EXPECT_EQ(stats().counter(TaskStat::kHttpResponses), 1U);
}

TEST_F(NormalHttpEntryTest, TheTasksUserAgentStandsButNotItsNetwork) {
  origin_.addResource("movie", 10);
  const TaskReqInfo wanted = request(0, kOpenEnd, origin_.url("movie"));
  wanted.description->headers = {{"user-agent", "player"}, {"orvanenet", "4G"}};
  askSize(wanted);
  EXPECT_EQ(origin_.requests().at(0).headers.at("User-Agent"), "player");
  EXPECT_EQ(origin_.requests().at(0).headers.at("OrvaneNet"), "WIFI");
}

TEST_F(NormalHttpEntryTest, ASizeRequestThatGoesWrongIsOneErrorAndNoCompletion) {
  origin_.addRawAnswer("empty", "HTTP/1.1 204 No Content\r\n\r\n");
  origin_.addRawAnswer("garbage", "hello\r\n\r\n");
  origin_.addResource("small", 500);
  const std::pair<std::string, uint32_t> cases[] = {
      {origin_.url("missing"), 404}, {origin_.url("empty"), 204},  {origin_.url("garbage"), 11},
      {"https://127.0.0.1/a", 8},    {origin_.url("small"), 2001},
  };
  for (const auto& c : cases) {
    const uint32_t id = add(request(500, kOpenEnd, c.first));
    ASSERT_TRUE(test::waitUntil([&] { return !isAlive(id); })) << c.first;
    run([] {});
    EXPECT_THAT(heard(id).errors, ElementsAre(0x21000 | c.second)) << c.first;
    EXPECT_THAT(heard(id).completions, IsEmpty()) << c.first;
  }
}

TEST_F(NormalHttpEntryTest, WhenTheOriginTellsNoSizeTheTrackerStillCan) {
  origin_.addRawAnswer("starred",
                       "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 0-0/*\r\n\r\nx");
  origin_.addRawAnswer("rangeless", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  for (const char* name : {"starred", "rangeless"}) {
    const uint32_t id = askSize(request(0, kOpenEnd, origin_.url(name)));
    EXPECT_EQ(task(id).state(), BaseTask::State::kAskingSize) << name;
    trackerTellsSize(id, 1000);
    EXPECT_EQ(task(id).state(), BaseTask::State::kDownloading) << name;
    EXPECT_EQ(task(id).description().rangeEnd, 999U) << name;
  }
}

// Other tasks' data would otherwise keep it waiting as long as any of them downloads.
TEST_F(NormalHttpEntryTest, WithoutASizeOnlyTheTrackerIsWaitedFor) {
  push(ConfigKey::kNoDataTimeoutMs, 1000);
  push(ConfigKey::kNoDataTimeoutTicks, 20);
  origin_.addRawAnswer("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n");
  origin_.addRawAnswer("rangeless", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  origin_.addRawAnswer("starred",
                       "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 0-0/*\r\n\r\nx");
  for (const char* name : {"chunked", "rangeless", "starred"}) {
    SCOPED_TRACE(name);
    const uint32_t busy = add(0, 9'999'999);
    const uint32_t sizeless = add(request(0, kOpenEnd, origin_.url(name)));
    ASSERT_TRUE(test::waitUntil([&] { return thread_.call([&] { return task(sizeless).isWaitingForSize(); }); }));
    for (uint64_t block = 0; block < 21; ++block) {
      deliver(busy, block * kBlockSize, kBlockSize);
      tick();
    }
    EXPECT_TRUE(isAlive(sizeless));
    deliver(busy, 21 * kBlockSize, kBlockSize);
    tick();
    EXPECT_THAT(heard(sizeless).errors, ElementsAre(0x10008));
    EXPECT_TRUE(isAlive(busy));
    run([&] { mgr_->deleteTask(busy, "test"); });
  }
}

// The tracker tells a resource's size once, and may have told it before this task began.
TEST_F(NormalHttpEntryTest, WithoutASizeFromTheOriginTheOneThatTheTrackerToldIsTaken) {
  origin_.addRawAnswer("rangeless", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  const std::string url = origin_.url("rangeless");
  trackerTellsSize(add(request(0, 99, url)), 1000);
  const uint32_t id = askSize(request(0, kOpenEnd, url));
  tick();
  EXPECT_EQ(task(id).state(), BaseTask::State::kDownloading);
  EXPECT_EQ(task(id).description().rangeEnd, 999U);
  EXPECT_THAT(heard(id).fileSizes, ElementsAre(1000));
}

// The host's pause holds every task, and one that waits for its size is no exception.
TEST_F(NormalHttpEntryTest, APauseDoesNotEndAWaitForTheSize) {
  push(ConfigKey::kNoDataTimeoutMs, 1000);
  push(ConfigKey::kNoDataTimeoutTicks, 20);
  origin_.addRawAnswer("rangeless", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  const uint32_t id = add(request(0, kOpenEnd, origin_.url("rangeless")));
  ASSERT_TRUE(test::waitUntil([&] { return thread_.call([&] { return task(id).isWaitingForSize(); }); }));
  host_.paused = true;
  tick(40);
  EXPECT_TRUE(isAlive(id));
  host_.paused = false;
  callbacker_->wakeUp();
  tick(20);
  EXPECT_TRUE(isAlive(id));
  tick(2);
  EXPECT_THAT(heard(id).errors, ElementsAre(0x10008));
}

// "bytes */0" is the only answer that an empty resource can give to a request for its first byte.
TEST_F(NormalHttpEntryTest, AnEmptyResourceIsCompleteAtOnce) {
  origin_.addRawAnswer("empty",
                       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: 0\r\n\r\n");
  origin_.addRawAnswer("short", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n");
  const struct {
    const char* name;
    uint64_t first;
    std::vector<uint32_t> errors;
  } cases[] = {{"empty", 0, {}}, {"empty", 1, {0x21000 | 2001}}, {"short", 0, {0x21000 | 416}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " from " << c.first);
    const uint32_t id = add(request(c.first, kOpenEnd, origin_.url(c.name)));
    ASSERT_TRUE(test::waitUntil([&] { return !isAlive(id); }));
    run([] {});
    const Heard host = heard(id);
    EXPECT_EQ(host.errors, c.errors);
    EXPECT_EQ(host.completions.size(), c.errors.empty() ? 1U : 0U);
    EXPECT_THAT(host.blocks, IsEmpty());
    EXPECT_EQ(host.fileSizes, c.errors.empty() ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
  }
}

TEST_F(NormalHttpEntryTest, FetchesAWindowOneRangeAtATime) {
  push(ConfigKey::kHttpRangeBytes, 1 << 20);
  push(ConfigKey::kHttpSubCacheBytes, 2 << 20);
  origin_.addResource("movie", 5'000'000);
  const uint32_t id = add(request(100, 4'000'099, origin_.url("movie")));
  auto& entry = attach<NormalHttpEntry>(id);
  run([&] {
    entry.StartDownload();
    entry.StartDownload();
    EXPECT_EQ(entry.linkNum(), 1U);
  });

  EXPECT_TRUE(download(id) == testnet::Content("movie").bytes(100, 4'000'000));
  EXPECT_THAT(heard(id).completions, ElementsAre(testing::StartsWith("cdnLen=4000000&p2pLen=0&")));
  EXPECT_EQ(stats().counter(TaskStat::kHttpCompletedBytes), 4'000'000U);
  EXPECT_EQ(stats().counter(TaskStat::kPostedHttpBytes), 4'000'000U);
}

TEST_F(NormalHttpEntryTest, TakesNoByteFromAServerThatIgnoresTheRange) {
  origin_.addRawAnswer("movie", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
  const uint32_t id = add(request(2, 3, origin_.url("movie")));
  attach<NormalHttpEntry>(id);
  EXPECT_EQ(download(id), "");
  EXPECT_THAT(heard(id).errors, ElementsAre(0x21000 | 200));
}

TEST_F(NormalHttpEntryTest, StoppingCancelsTheRequestAndFreesItsRange) {
  origin_.addScript("movie", [](const auto&, const auto& connection) { connection.hold(); });
  const uint32_t id = add(request(0, 99999, origin_.url("movie")));
  auto& entry = attach<NormalHttpEntry>(id);
  run([&] {
    entry.StartDownload();
    EXPECT_FALSE(entry.IsChainIdle());
    EXPECT_THAT(cache_->GetFirstMissingRanges(id), IsEmpty());
    entry.StopChain();
    EXPECT_TRUE(entry.IsChainIdle());
    EXPECT_THAT(cache_->GetFirstMissingRanges(id), ElementsAre(CacheRange{0, 99999}));
  });
}

TEST_F(NormalHttpEntryTest, CountsABrokenBodyUnderTheKindOfServerThatSentIt) {
  push(ConfigKey::kFlowSamplePerMille, 1000);
  origin_.addRawAnswer("movie",
                       "HTTP/1.1 206 Partial Content\r\nContent-Length: 1000\r\nX-Sdk-Edge: 2\r\n"
                       "Content-Range: bytes 1000-1999/9000\r\n\r\n" +
                           std::string(400, 'x'));
  const uint32_t id = add(request(1000, 1999, origin_.url("movie")));
  attach<NormalHttpEntry>(id);
  download(id);

  EXPECT_THAT(heard(id).errors, ElementsAre(0x21000 | 16));
  EXPECT_EQ(stats().counter(GlobalStat::kDrRecvBytes), 400U);
  EXPECT_EQ(stats().counter(TaskStat{0x2A8}), 1U);
  EXPECT_EQ(stats().counter(TaskStat{0x370 + 0x18 * 15 + 16}), 1U);
  EXPECT_EQ(stats().counter(TaskStat::kHttpFailures), 0U);

  const FlowKeyStat flow = stats().takePeriod().value().flows.at(0);
  EXPECT_EQ(flow.text(FlowField::kHttpErrBytes), "600");
  EXPECT_EQ(flow.text(FlowField::kHttpType), "2");
  EXPECT_EQ(flow.text(FlowField::kHttpStat2), "ConnEndT=0@@ConnStaT=0@@DataEndT=0@@DnsT=0@@HeadT=0@@Pkt1stT=0");
}

}  // namespace
}  // namespace kelt_pcdn::main_access
