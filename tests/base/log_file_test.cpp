/*
 * Tests the text formatter and the log writer against real files. LogCapture or LogIn sets up the
 * log in a directory, the macros write to it, and the tests read the main and the flow file back.
 * A line may reach the disk after its macro has returned, so a test has to finish, sync or wait
 * before it reads.
 */
#include "base/log_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "base/utils.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "support/log_capture.h"

namespace kelt_pcdn {

// The lambda, the parameter and the template in the return type are part of the signature, yet the
// log line has to name just kelt_pcdn::functionThatLogs. An unnamed namespace around it would add
// to that name.
std::vector<int> functionThatLogs(int value) {
  [&] { LOG_WARN("[tag] value %d", value); }();
  return {};
}

namespace {

TEST(Format, PrintsAsPrintfWouldWhateverTheWidthOfTheArgument) {
  const char* const none = nullptr;
  // The conversion decides the sign and the argument the width: -1 under %u prints as 32 bits,
  // while 1 << 40 under %u is printed in full.
  EXPECT_EQ(formatText("%d %u %lld %u", UINT32_MAX, -1, UINT64_MAX, uint64_t{1} << 40),
            "-1 4294967295 -1 1099511627776");
  EXPECT_EQ(formatText("%08llu|%04d|%3u|%-3u|%02x|%X", 42, -7, 1, 2, 10, 0xABC), "00000042|-007|  1|2  |0a|ABC");
  EXPECT_EQ(formatText("%0.2f%% %c %.2s %s %u", 1.005, 'x', std::string("abc"), none, LogLevel::kError),
            "1.00% x ab (null) 4");
}

TEST(LogFile, WritesPaddedLinesAtOrAboveItsLevelUpToTheLastOne) {
  const test::LogCapture log;
  errno = EIO;
  // The argument fails the test when it is evaluated, so a line below the level must leave its
  // arguments alone.
  LOG_DEBUG("%d", [] { return ADD_FAILURE(), 0; }());
  functionThatLogs(7);
  LOG_FLOW("a flow line");
  LOG_ERROR("%s", std::string(2000, 'x'));
  EXPECT_EQ(errno, EIO);

  std::vector<std::string> lines;
  Utils::split(lines, log.finish(), "\n");
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_NE(lines[0].find(" WARN [kelt_pcdn::functionThatLogs-"), std::string::npos) << lines[0];
  EXPECT_TRUE(Utils::trim(lines[0]).ends_with("] [tag] value 7"));
  // With its newline the line fills a multiple of 16 bytes; the long one below is cut to 1024.
  EXPECT_EQ(lines[0].size() % 16, 15U);
  EXPECT_EQ(lines[1].size(), 1023U);
  EXPECT_NE(test::readFile(log.dir() / "zuk-flow.txt.wlog").find("a flow line"), std::string::npos);
}

TEST(LogFile, RotatesAboveFourMebibytesAndKeepsTwoBackups) {
  const test::LogCapture log;
  const auto now = std::filesystem::file_time_type::clock::now();
  // The rotation adds a backup, so of the three old ones just the youngest, zuk-c, may stay.
  // other.bak.wlog is older still but lacks the prefix, and survives.
  for (const auto& [name, age] :
       {std::pair{"zuk-a.bak.wlog", 3}, {"zuk-b.bak.wlog", 3}, {"zuk-c.bak.wlog", 2}, {"other.bak.wlog", 9}}) {
    test::writeFile(log.dir() / name, "");
    std::filesystem::last_write_time(log.dir() / name, now - std::chrono::hours(age));
  }
  test::writeFile(log.path(), std::string((4 << 20) + 1, '-'));
  LOG_INFO("fresh");

  EXPECT_LT(log.finish().size(), 1024U);
  auto names = *platform::listDirectory(log.dir().path());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4U);
  EXPECT_EQ(names[0], "other.bak.wlog");
  EXPECT_EQ(names[1], "zuk-c.bak.wlog");
  EXPECT_TRUE(names[3].starts_with("zuk-pcdnvodsdk.txt.wlog-"));
}

// A directory so deep that a log file's name is just short enough for the system and its backup's is not: every
// rename to a backup fails.
std::string tooDeepForBackups(const test::TempDir& root) {
  // Linux allows a path 4095 characters. With 4060 for the directory, the flow file comes to 4078
  // and the main file to 4084, which leaves a backup's suffix too little room.
  constexpr size_t kLength = 4060;
  constexpr size_t kPart = 200;
  std::string path = root.path();
  while (path.size() + 2 * (kPart + 1) < kLength) path += "/" + std::string(kPart, 'd');
  path += "/" + std::string(kLength - path.size() - 1, 'd');
  std::filesystem::create_directories(path);
  return path;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string contentsOf(const platform::File& file) {
  std::string contents(file.size().value_or(0), '\0');
  contents.resize(file.readAt(0, contents).count);
  return contents;
}

// The log in a directory of the test's choosing.
class LogIn {
 public:
  explicit LogIn(const std::string& directory) : main_(directory + "/zuk-pcdnvodsdk.txt.wlog") {
    LogFile::createInstance();
    LogFile::instance()->init(directory);
  }
  ~LogIn() { LogFile::destroyInstance(); }

  const std::string& main() const { return main_; }
  // Returns when all that was logged before is on disk.
  void sync() {
    // The second marker is logged once the first is on disk, so it falls into a later batch, and
    // by then the flow lines of the earlier one are written.
    for (int i = 0; i < 2; ++i) {  // The flow lines of a batch follow its main lines.
      const std::string marker = "[test] sync " + std::to_string(++syncs_);
      LOG_INFO("%s", marker);
      ASSERT_TRUE(test::waitUntil([&] { return has(test::readFile(main_), marker); }));
    }
  }

 private:
  const std::string main_;
  int syncs_ = 0;
};

TEST(LogFile, AFileThatCannotBeMovedAsideStartsOverAndTheMoveIsTriedAgainAMinuteLater) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const test::TempDir root;
  const std::string directory = tooDeepForBackups(root);
  const std::string flow = directory + "/zuk-flow.txt.wlog";
  test::writeFile(flow, std::string((4 << 20) + 1, '-'));
  LogIn log(directory);
  const auto logFlow = [&](int lines) {  // Of 1024 bytes each.
    for (int done = 0; done < lines; done += 500) {
      for (int i = 0; i < 500; ++i) LOG_FLOW("%s", std::string(2000, 'f'));
      log.sync();
    }
  };
  const auto failedMoves = [&] { return occurrences(test::readFile(log.main()), "rename"); };
  const auto flowSize = [&] { return platform::fileStatus(flow)->size; };

  // The file starts above the limit, so the first line brings on the move. That fails once and the
  // file is emptied, which leaves exactly these 500 lines.
  logFlow(500);
  EXPECT_EQ(failedMoves(), 1U);
  EXPECT_EQ(flowSize(), 500U * 1024);

  clock.advance(59999);
  // 4500 lines are 4608000 bytes, more than the limit of 4194304, so each such call crosses it.
  // The minute is 1 ms short here, so the file starts over without another attempt.
  logFlow(4500);
  EXPECT_EQ(failedMoves(), 1U);
  EXPECT_LT(flowSize(), 4U << 20);

  clock.advance(1);
  logFlow(4500);
  EXPECT_EQ(failedMoves(), 2U);
  EXPECT_LT(flowSize(), 4U << 20);
}

TEST(LogFile, StartsAgainWithinASecondWhenItsFilesOrTheirDirectoryAreRemoved) {
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  for (const bool wholeDirectory : {false, true}) {
    const test::LogCapture log;
    const std::array<std::string, 2> paths = {log.path(), log.dir() / "zuk-flow.txt.wlog"};
    const auto logBoth = [](const char* text) {
      LOG_INFO("%s", text);
      LOG_FLOW("%s", text);
    };
    logBoth("[test] first");
    ASSERT_TRUE(test::waitUntil([&] {
      return std::ranges::all_of(paths, [](const std::string& path) { return has(test::readFile(path), "first"); });
    }));

    std::array<platform::File, 2> removed;
    for (size_t i = 0; i < paths.size(); ++i) {
      // Opened before the removal: the descriptor still reads what the logger writes to a file
      // that has lost its name.
      ASSERT_EQ(removed[i].open(paths[i], platform::File::Mode::kRead), 0);
      if (!wholeDirectory) platform::removeFile(paths[i]);
    }
    if (wholeDirectory) std::filesystem::remove_all(log.dir().path());
    logBoth("[test] within the second");
    EXPECT_TRUE(test::waitUntil([&] {
      return std::ranges::all_of(removed,
                                 [](const platform::File& file) { return has(contentsOf(file), "within the second"); });
    }));

    clock.advance(1000);
    logBoth("[test] a second later");
    for (const std::string& path : paths) {
      EXPECT_TRUE(test::waitUntil([&] { return has(test::readFile(path), "a second later"); })) << path;
      EXPECT_FALSE(has(test::readFile(path), "within the second"));
    }
  }
}

TEST(LogFile, ComesAndGoesUnderAThreadThatLogs) {
  std::atomic<bool> stop = false;
  std::thread logger([&] {
    while (!stop) LOG_ERROR("busy");
  });
  // Each temporary brings the log up and takes it down again at once. Nothing is asserted: the
  // test passes if it neither crashes nor hangs.
  for (int round = 0; round < 20; ++round) test::LogCapture{};
  stop = true;
  logger.join();
}

}  // namespace
}  // namespace kelt_pcdn
