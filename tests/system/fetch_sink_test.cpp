#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <vector>

#include "platform/file.h"
#include "sink.h"
#include "support/temp_dir.h"

namespace test {
namespace {

constexpr uint64_t kBlock = 32 << 10;
constexpr uint64_t kBound = 4 * kBlock;
constexpr uint64_t kFirst = 100;

std::string bytesOf(uint64_t index) { return std::string(kBlock, static_cast<char>('a' + index % 26)); }

class FetchSink : public testing::Test {
 protected:
  FetchSink() : output_(open((work_ / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~FetchSink() override { close(output_); }

  std::string put(fetch::Sink& sink, uint64_t index) {
    const std::string bytes = bytesOf(index);
    return sink.put(kFirst + index * kBlock, bytes.data(), bytes.size());
  }

  TempDir work_;
  TempDir spill_;
  const int output_;
};

// As a long range that begins at a later place and wraps round to its start: all but its head comes early.
TEST_F(FetchSink, EarlyBlocksBeyondTheBoundWaitInAFileWithoutAName) {
  constexpr uint64_t kBlocks = 24;
  constexpr uint64_t kHead = 4;
  std::vector<uint64_t> order(kBlocks);
  std::iota(order.begin(), order.end(), 0);
  std::rotate(order.begin(), order.begin() + kHead, order.end());
  std::swap(order[3], order[4]);  // and a little disorder besides

  fetch::Sink sink(output_, /*inOrder=*/true, kFirst, spill_.path(), kBound);
  for (const uint64_t index : order) {
    ASSERT_EQ(put(sink, index), "") << index;
    EXPECT_LE(sink.heldBytes(), kBound) << index;
    EXPECT_EQ(platform::listDirectory(spill_.path()).value().size(), 0U) << index;
  }
  EXPECT_EQ(sink.inOrderBytes(), kBlocks * kBlock);
  std::string expected;
  for (uint64_t index = 0; index < kBlocks; ++index) expected += bytesOf(index);
  EXPECT_TRUE(readFile(work_ / "output") == expected);
}

}  // namespace
}  // namespace test
