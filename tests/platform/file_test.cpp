#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/socket.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(File, ReachesPastFourGibibytesAndReportsFailures) {
  const test::TempDir dir;
  File file;
  EXPECT_EQ(file.open(dir / "data", File::Mode::kReadWrite), ENOENT);
  ASSERT_EQ(file.open(dir / "data", File::Mode::kOpenOrCreate), 0);

  constexpr uint64_t kFar = (uint64_t{1} << 32) + 5;
  ASSERT_EQ(file.writeAt(kFar, "abc"), 0);
  std::string bytes(8, '-');
  EXPECT_EQ(file.readAt(kFar + 1, bytes).count, 2U);
  EXPECT_EQ(bytes, "bc------");
  EXPECT_EQ(file.size(), kFar + 3);

  ASSERT_EQ(file.open("/dev/full", File::Mode::kAppend), 0);
  EXPECT_EQ(file.append("x"), ENOSPC);
}

TEST(File, SyncsReportWhatTheSystemSays) {
  const test::TempDir dir;
  File file;
  EXPECT_EQ(file.syncData(), EBADF);
  ASSERT_EQ(file.open(dir / "data", File::Mode::kOpenOrCreate), 0);
  EXPECT_EQ(file.syncData(), 0);
  EXPECT_EQ(syncDirectory(dir.path()), 0);
  EXPECT_EQ(syncDirectory(dir / "data"), ENOTDIR);
  EXPECT_EQ(syncDirectory(dir / "none"), ENOENT);
}

TEST(Descriptor, IsNotInheritedByChildProcesses) {
  File file;
  Socket socket;
  ASSERT_EQ(file.open("/dev/null", File::Mode::kRead), 0);
  ASSERT_EQ(socket.open(Socket::Kind::kStream), 0);
  for (const Handle handle : {file.handle(), socket.handle()}) EXPECT_EQ(fcntl(handle, F_GETFD), FD_CLOEXEC);
}

}  // namespace
}  // namespace platform
