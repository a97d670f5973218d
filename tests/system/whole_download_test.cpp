#include "system/system_fixture.h"

namespace test {
namespace {

using WholeDownload = SystemFixture;

TEST_F(WholeDownload, BoundedRangesComeFromPeersAlone) {
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, 3 * kMiB - 1},
      {100, 2'500'000},
      {100, 100'099},
      {0, 0},
      {77'777, 77'777},
      {kBlockBytes - 1, kBlockBytes},
      {4 * kGiB - 200'000, 4 * kGiB + 200'000},
      {5 * kGiB + 1, 5 * kGiB + 300'000},
      {kFileSize - 1, kFileSize - 1},
  };
  logIn();
  for (const auto& [first, last] : ranges) {
    EXPECT_EQ(start({first, last}).outcome(), "complete") << first << "-" << last;
  }
  // The origin is not asked, so the scheme does not matter.
  EXPECT_EQ(start({.last = 99'999, .url = "https://origin.invalid/movie.mp4?token=1"}).outcome(), "complete");

  EXPECT_TRUE(network().origin().requests().empty());
  EXPECT_EQ(engine().GetShareRatio(), 1);
  engine().UnitDownEngine();
  EXPECT_EQ(report(), "p2pSharedRatio=0,pcdnSharedRatio=10000");
}

TEST_F(WholeDownload, AnOpenRangeRunsToTheEndOfTheFile) {
  network().addResource("short.mp4", 1'000'001);
  logIn();
  EXPECT_EQ(start({.last = 1'000'000, .open = true, .name = "short.mp4"}).outcome(), "complete");
  // The second time the tracker has nothing new to tell, so the size is the origin's.
  EXPECT_EQ(start({.first = kFileSize - 500'000, .open = true}).outcome(), "complete");
  EXPECT_EQ(start({.first = kFileSize - 1, .open = true}).outcome(), "complete");
  ASSERT_FALSE(network().origin().requests().empty());
  for (const auto& request : network().origin().requests()) EXPECT_EQ(request.headers.at("Range"), "bytes=0-0");
}

TEST_F(WholeDownload, AnOpenRangeLearnsItsSizeThroughARedirect) {
  network().addResource("moved.mp4", 700'000);
  network().tracker().adjust([](auto& knobs) { knobs.files["moved.mp4"].size = 0; });
  network().origin().addResource("elsewhere.mp4", 700'000);
  network().origin().addRedirect("moved.mp4", network().url("elsewhere.mp4"));
  logIn();

  const Task& task = start({.last = 699'999, .open = true, .name = "moved.mp4"});
  EXPECT_EQ(task.outcome(), "complete");
  EXPECT_NE(task.headers().find("Content-Range:'bytes 0-0/700000'"), std::string::npos) << task.headers();
}

TEST_F(WholeDownload, ALongWindowBeginsInTheMiddleAndWraps) {
  logIn({{ConfigKey::kMinCacheLenKiB, 2048}});
  const Task& task = start({8 * kMiB + 100, 13 * kMiB + 100});
  EXPECT_EQ(task.outcome(), "complete");
  EXPECT_GE(task.firstOffset(), 10 * kMiB);
}

}  // namespace
}  // namespace test
