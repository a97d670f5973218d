#include "engine/callbacker.h"

#include <gtest/gtest.h>

#include "engine/callback_events.h"
#include "engine/recording_callback.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "protocol/wire_bytes.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

using Lines = test::Journal::Lines;

// Knows the tasks 1 and 2.
class CallbackerTest : public testing::Test, public CallbackRouter {
 protected:
  void SetUp() override { queue_.startThread(); }
  void TearDown() override { queue_.stopThread(); }

  bool isPaused() const override { return paused_; }
  IPcdnSdkCallBack* getTaskCallback(uint32_t id) const override { return (known_ >> id & 1) != 0 ? &host_ : nullptr; }
  void eraseTask(uint32_t id) override { known_ &= ~(1U << id); }

  void resume() {
    paused_ = false;
    queue_.wakeUp();
  }

  std::atomic<bool> paused_ = false;
  std::atomic<uint32_t> known_ = 0b110;
  mutable test::RecordingCallback host_;
  ServerConfig config_;
  SdkInfo info_;
  StatsRegistry stats_{config_, info_};
  Callbacker queue_{*this, config_, stats_};
};

TEST_F(CallbackerTest, DeliversInOrderWithoutCopyingAndNothingAfterATasksEnd) {
  host_.onLine = [&](const std::string& line) {
    if (line.starts_with("1 complete")) {
      EXPECT_EQ(getTaskCallback(1), nullptr);
    }
  };
  std::string block(32768, 'x');
  const void* bytes = block.data();
  queue_.onFileSize(1, uint64_t{5} << 30);
  queue_.onHeaders(2, {{"a", "1"}});
  queue_.onFileSize(3, 1);
  queue_.onCacheOffset(1, 7);
  queue_.onData(1, 98304, std::move(block), DataSource::kEdgeNode);
  queue_.onProgress(2, 3, 4, 5);
  queue_.onGetNetState(1);
  queue_.onComplete(1, "s");
  queue_.onError(1, 1, "late");
  queue_.onError(2, 0x10008, "t");

  EXPECT_EQ(host_.waitFor(8), (Lines{"1 size 5368709120", "2 headers 1", "1 offset 7", "1 data 98304+32768 from 3",
                                     "2 progress 3 4 5", "net", "1 complete s", "2 error 10008 t"}));
  EXPECT_EQ(host_.lastBlock, bytes);
  EXPECT_TRUE(test::waitUntil([&] { return queue_.getQueueLen() == 0; }));
}

TEST_F(CallbackerTest, APauseStopsAfterTheCurrentEventAndKeepsTheOrder) {
  host_.onLine = [&](const std::string& line) { paused_ = line == "1 offset 1"; };
  for (uint64_t offset = 0; offset < 4; ++offset) queue_.onCacheOffset(1, offset);
  ASSERT_TRUE(test::waitUntil([&] { return paused_ && queue_.getQueueLen() == 2; }));
  queue_.onCacheOffset(1, 4);
  EXPECT_EQ(host_.lines().size(), 2U);

  resume();
  EXPECT_EQ(host_.waitFor(5), (Lines{"1 offset 0", "1 offset 1", "1 offset 2", "1 offset 3", "1 offset 4"}));
}

TEST_F(CallbackerTest, OverTheLimitProgressIsDroppedButNeverData) {
  paused_ = true;
  config_.SetConfig(ConfigKey::kCallbackQueueLimit, 100);  // counts as 1024
  for (int event = 0; event < 1030; ++event) queue_.onProgress(1, 0, 0, 0);
  EXPECT_EQ(queue_.getQueueLen(), 1025U);
  queue_.onData(1, 0, "x", DataSource::kHttp);
  EXPECT_EQ(queue_.getQueueLen(), 1026U);
  EXPECT_EQ(stats_.current().counter(GlobalStat::kCallbackQueueOverflows), 6U);

  config_.SetConfig(ConfigKey::kCallbackQueueLimit, 0);
  EXPECT_FALSE(queue_.IsQueueTooBig());
  resume();
  EXPECT_EQ(host_.waitFor(1026).back(), "1 data 0+1 from 7");
}

TEST(CallbackEvents, MarshalLittleEndianAndBack) {
  CallBackOnData event;
  event.taskId = 2;
  event.offset = 0x100000003;
  event.data = "ab";
  event.stat = "c";
  std::string bytes;
  ASSERT_TRUE(marshalToString(event, bytes));
  EXPECT_EQ(bytes, test::hex("ea030000 02000000 0300000001000000 0200 6162 0100 63"));

  CallBackOnData copy;
  byteWire::Unpack unpack(bytes);
  copy.unmarshal(unpack);
  EXPECT_EQ(std::tie(copy.taskId, copy.offset, copy.data, copy.stat),
            std::tie(event.taskId, event.offset, event.data, event.stat));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
