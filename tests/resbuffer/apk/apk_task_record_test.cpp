/*
 * Checks which byte range a task record asks for next, when it may verify and when it counts as
 * stalled, against a real piece buffer on disk. The fixture gives each test its own directory and
 * a buffer that has no size yet; updateResBuffer sets the size, and storePiece then fills pieces
 * between the questions. Ranges include both ends. The time is a plain millisecond argument, so no
 * test has to wait.
 */
#include "resbuffer/apk/apk_task_record.h"

#include <gtest/gtest.h>

#include "resbuffer/partial_download.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

class ApkTaskRecordTest : public testing::Test {
 protected:
  ApkTaskRecordTest() { task_.buffer = std::make_unique<NormalResBuffer>(NormalResInfo("id", "url", dir_ / "file")); }

  // An empty string stands for "nothing left to ask for".
  std::string nextRange() const {
    const auto next = task_.describeNextRange();
    return next ? next->getBizId() + " " + std::to_string(next->rangeStart) + "-" + std::to_string(next->rangeEnd) : "";
  }

  test::TempDir dir_;
  ApkTaskRecord task_;
};

TEST_F(ApkTaskRecordTest, AsksForTheWholeFileAndThenForWhatIsMissing) {
  EXPECT_EQ(nextRange(), "apk_task 0-18446744073709551615");
  EXPECT_FALSE(task_.canVerify());

  ASSERT_TRUE(task_.buffer->updateResBuffer(131071).ok());
  EXPECT_TRUE(task_.canVerify());
  storePiece(*task_.buffer, "file", 2);
  EXPECT_EQ(nextRange(), "apk_task 0-65535");
  for (const uint32_t piece : {0U, 1U}) storePiece(*task_.buffer, "file", piece);
  task_.resumed = true;
  // 131071 bytes make four pieces of 32768, the last one a byte short. Only piece 3 is missing, so
  // the range runs from 3 * 32768 = 98304 to 131070.
  EXPECT_EQ(nextRange(), "apk_task_breakpoint 98304-131070");
  storePiece(*task_.buffer, "file", 3);
  EXPECT_EQ(nextRange(), "");
}

TEST_F(ApkTaskRecordTest, RangesReachBeyondFourGiB) {
  ASSERT_TRUE(task_.buffer->updateResBuffer(uint64_t{100} << 30).ok());
  const auto next = task_.describeNextRange();
  // Widened before the multiplication, as a 32-bit product would wrap at 4 GiB. One range spans at
  // most 1000000 pieces, 32768000000 bytes.
  const uint64_t start = uint64_t{task_.buffer->initOffset()} * kPiece;
  EXPECT_EQ(next->rangeStart, start);
  EXPECT_EQ(next->rangeEnd + 1, std::min(start + uint64_t{1000000} * kPiece, uint64_t{100} << 30));
}

TEST_F(ApkTaskRecordTest, ReadsBackInTurnsWithoutStallingAndAsksOnlyForWhatFailed) {
  ASSERT_TRUE(task_.buffer->updateResBuffer(40 * kPiece).ok());
  for (uint32_t piece = 0; piece < 40; ++piece) {
    if (piece != 9) storePiece(*task_.buffer, "file", piece);
  }
  // Claims piece 9 without its bytes: the reread has to find that out and ask for 9 * 32768 =
  // 294912 onwards.
  task_.buffer->updateBitmapPiece(9);
  task_.buffer->updateOffsetInfo();
  task_.resumedPieces = task_.buffer->bitmap()->bytes();

  task_.recheckSomePieces();
  // The checks lie 40000 ms apart, beyond the stall limit, but pieces still wait to be reread.
  for (const uint32_t now : {1U, 40000U, 80000U}) EXPECT_FALSE(task_.checkStalled(now));
  ASSERT_TRUE(task_.canRecheck());
  task_.recheckSomePieces();
  EXPECT_EQ(nextRange(), "apk_task 294912-327679");
  storePiece(*task_.buffer, "file", 9);
  EXPECT_TRUE(task_.isWhole());
}

TEST_F(ApkTaskRecordTest, StallsAfterThirtySecondsWithoutGrowth) {
  const uint32_t start = UINT32_MAX - 40000;  // The clock wraps on the way.
  ASSERT_TRUE(task_.buffer->updateResBuffer(131071).ok());
  EXPECT_FALSE(task_.checkStalled(start));
  EXPECT_FALSE(task_.checkStalled(start + 29999));
  storePiece(*task_.buffer, "file", 0);
  // This check notices the new piece, so the 30000 ms count anew from here.
  EXPECT_FALSE(task_.checkStalled(start + 30000));
  EXPECT_FALSE(task_.checkStalled(start + 59999));
  EXPECT_TRUE(task_.checkStalled(start + 60000));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
