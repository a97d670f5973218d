#include <gtest/gtest.h>

#include <list>

#include "support/host_setup.h"
#include "support/temp_dir.h"
#include "system/download.h"
#include "system/loaded_library.h"
#include "testnet/test_network.h"

namespace {

constexpr uint64_t kFileSize = 5'000'000;

class WholeDownload : public testing::Test {
 protected:
  void SetUp() override {
    network_.addResource("movie.mp4", kFileSize);
    network_.applyEnvironment();

    HostInitParam param = test::hostInitParam(dir_.path());
    param.appId = network_.appId();
    const HostCallbacks callbacks = test::Download::callbacks();
    ASSERT_TRUE(library_->SetCallbacks(&callbacks));
    ASSERT_TRUE(library_->InitDownEngine(&param));
    ASSERT_TRUE(network_.waitForEngine());
  }

  const test::Download& start(uint64_t first, uint64_t last, const std::string& name = "movie.mp4") {
    test::Download& download = downloads_.emplace_back(name);
    EXPECT_NE(library_->StartTask(network_.url(name).c_str(), first, last, &download), orvane_pcdn::kInvalidTaskId);
    return download;
  }

  test::TempDir dir_;
  testnet::TestNetwork network_{{.edgeNodes = 2}};
  std::list<test::Download> downloads_;
  test::LoadedLibrary library_;
};

TEST_F(WholeDownload, ABoundedRangeComesFromPeersAlone) {
  start(100, 4'500'000).expectWhole(100, 4'500'000);
  EXPECT_TRUE(network_.origin().requests().empty());
}

TEST_F(WholeDownload, AnOpenRangeRunsToTheEndOfTheFile) {
  // The second time the tracker has nothing new to tell, so the size is the origin's.
  start(0, orvane_pcdn::kOpenRangeEnd).expectWhole(0, kFileSize - 1);
  start(4'000'001, orvane_pcdn::kOpenRangeEnd).expectWhole(4'000'001, kFileSize - 1);
  ASSERT_FALSE(network_.origin().requests().empty());
  for (const auto& request : network_.origin().requests()) EXPECT_EQ(request.headers.at("Range"), "bytes=0-0");
}

}  // namespace
