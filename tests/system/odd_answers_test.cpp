// Origins that answer oddly and keys pushed to their extremes: every task still ends, and in time.
#include <atomic>

#include "system/system_fixture.h"

namespace test {
namespace {

using OddAnswers = SystemFixture;

TEST_F(OddAnswers, AnEmptyResourceIsCompleteAtOnce) {
  network().origin().addRawAnswer(
      "empty.mp4", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: 0\r\n\r\n");
  logIn();
  // No byte at all: the range from the first one to the last is empty.
  Task& task = start({.first = 0, .last = kOpenRangeEnd, .open = true, .name = "empty.mp4"});
  EXPECT_EQ(task.outcome(), "complete");
  EXPECT_EQ(task.receivedBytes(), 0U);
}

// Another task's data is no sign that the tracker will ever tell the size.
TEST_F(OddAnswers, AnOpenRangeWithoutASizeEndsBesideADownload) {
  network().origin().addRawAnswer("sizeless.mp4",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n");
  logIn({{ConfigKey::kNoDataTimeoutMs, 2000}, {ConfigKey::kNoDataTimeoutTicks, 40}});
  const Task& busy = start({});
  ASSERT_TRUE(waitUntil([&] { return busy.receivedBytes() > 0; }));

  EXPECT_EQ(start({.open = true, .name = "sizeless.mp4"}).outcome(std::chrono::seconds(30)), "error 0x20003");
}

// Sizes and alignments of 0 once cut the download into bytes: a callback, and a reset of the time-out, for each.
TEST_F(OddAnswers, ExtremeCacheSizesStillGiveWholeBlocksInTime) {
  logIn({{ConfigKey::kPeerSubCacheBytes, 0},
         {ConfigKey::kSubCacheAlignBytes, 0},
         {ConfigKey::kCacheAlignBytes, 0},
         {ConfigKey::kMinCacheLenKiB, 0},
         {ConfigKey::kPeerRangeBytes, 1}});
  std::atomic<uint64_t> callbacks = 0;
  const Task& task = start({.first = 100, .last = 4 * kMiB + 99, .hooks = {.onData = [&](uint64_t) { ++callbacks; }}});
  EXPECT_EQ(task.outcome(std::chrono::seconds(60)), "complete");
  EXPECT_EQ(callbacks, 4 * kMiB / kBlockBytes + 1) << "one for each block that the range touches";
}

// Waits of 0 for the answer to a range request, and between its repeats, once ended every transfer 10 ms after its
// request: a node 50 ms away could never answer in time.
TEST_F(OddAnswers, WaitsOfZeroStillLetAFarNodeAnswer) {
  adjustEdges([](EdgeKnobs& knobs) { knobs.delayMs = 100; });
  logIn({{ConfigKey::kEdgeRangeRspTimeoutMs, 0},
         {ConfigKey::kEdgeRangeReqResendMs, 0},
         {ConfigKey::kClientRangeRspTimeoutMs, 0},
         {ConfigKey::kClientRangeReqResendMs, 0}});
  EXPECT_EQ(start({0, kMiB - 1}).outcome(std::chrono::seconds(60)), "complete");
}

}  // namespace
}  // namespace test
