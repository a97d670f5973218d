#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/file.h"
#include "support/host_setup.h"
#include "support/silent_name_server.h"
#include "system/system_fixture.h"

namespace test {
namespace {

constexpr uint64_t kFileSize = 1'000'000;

// pcdn-fetch with these arguments, its standard output into one file and its standard error into another, which may
// be the same.
pid_t spawnFetch(std::vector<std::string> arguments, const std::string& output, const std::string& errors) {
  arguments.insert(arguments.begin(), PCDN_FETCH_PATH);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errors == output) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("no spawn");
  return pid;
}

// The exit status, or -1 for a process that a signal ended.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

class FetchExample : public testing::Test {
 protected:
  FetchExample() {
    network_.addResource("movie.mp4", kFileSize);
    network_.applyEnvironment();
    setenv("PCDN_APP_ID", std::to_string(network_.appId()).c_str(), 1);
  }

  ~FetchExample() override {
    if (pid_ != 0 && kill(pid_, SIGKILL) == 0) wait();
  }

  /// Standard error goes to printed_, and so does standard output unless `output` names a file.
  void launch(std::vector<std::string> arguments, const std::string& output = {}) {
    pid_ = spawnFetch(std::move(arguments), output.empty() ? printed_ : output, printed_);
  }

  int wait() { return waitFor(std::exchange(pid_, 0)); }

  int run(std::vector<std::string> arguments, const std::string& output = {}) {
    launch(std::move(arguments), output);
    return wait();
  }

  bool printed(std::string_view text) const { return readFile(printed_).find(text) != std::string::npos; }
  size_t filesInTarget() const { return platform::listDirectory(target_.path()).value().size(); }

  TempDir work_;
  TempDir target_;
  const std::string printed_ = work_ / "printed";
  const std::string file_ = target_ / "file";
  testnet::TestNetwork network_{{.keys = patientKeys(), .directory = work_.path()}};
  const std::string url_ = network_.url("movie.mp4");
  pid_t pid_ = 0;
};

TEST_F(FetchExample, WritesTheResourceOrARangeOfIt) {
  const testnet::Content content("movie.mp4");
  ASSERT_EQ(run({url_, "-o", file_}), 0) << readFile(printed_);
  EXPECT_TRUE(readFile(file_) == content.bytes(0, kFileSize));
  EXPECT_FALSE(printed("\r")) << "a progress bar without a terminal";

  ASSERT_EQ(run({"--range", "100-100099", "-o", file_, url_}), 0) << readFile(printed_);
  EXPECT_TRUE(readFile(file_) == content.bytes(100, 100'000));
  EXPECT_EQ(filesInTarget(), 1U);
}

// A link is written through, never replaced: as root, a link such as /dev/stdout is everyone's.
TEST_F(FetchExample, WritesThroughALinkOrToStandardOutput) {
  const testnet::Content content("movie.mp4");
  writeFile(target_ / "old", "old");
  ASSERT_EQ(symlink("old", (target_ / "link").c_str()), 0);
  ASSERT_EQ(symlink("new", (target_ / "dangling").c_str()), 0);
  for (const char* name : {"link", "dangling"}) {
    ASSERT_EQ(run({url_, "-o", target_ / name}), 0) << readFile(printed_);
    EXPECT_TRUE(isLink(target_ / name)) << name;
    EXPECT_TRUE(readFile(target_ / name) == content.bytes(0, kFileSize)) << name;
  }
  EXPECT_EQ(filesInTarget(), 4U);

  // As "-o /dev/stdout > file" would.
  const std::string redirected = work_ / "redirected";
  ASSERT_EQ(symlink("/proc/self/fd/1", (target_ / "stdout").c_str()), 0);
  ASSERT_EQ(run({url_, "-o", target_ / "stdout", "--range", "0-99999"}, redirected), 0) << readFile(printed_);
  EXPECT_TRUE(isLink(target_ / "stdout"));
  EXPECT_TRUE(readFile(redirected) == content.bytes(0, 100'000));

  ASSERT_EQ(run({url_, "-o", "-", "--range", "100-100099"}, redirected), 0) << readFile(printed_);
  EXPECT_TRUE(readFile(redirected) == content.bytes(100, 100'000));
  EXPECT_TRUE(printed("100000 bytes in")) << readFile(printed_);
  EXPECT_EQ(filesInTarget(), 5U);
}

TEST_F(FetchExample, SaysWhatWentWrongAndKeepsTheOldFile) {
  const std::string directoryLink = work_ / "directory";
  ASSERT_EQ(symlink(target_.path().c_str(), directoryLink.c_str()), 0);
  network_.addResource("versions.mp4", kFileSize);
  network_.origin().addRawAnswer(
      "versions.mp4", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/5000\r\nContent-Length: 1\r\n\r\nx");
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* text;
  } cases[] = {
      {{"--help"}, 0, "usage:"},
      {{url_}, 2, "no -o FILE"},
      {{url_, "-o", file_, "--range", "9-1"}, 2, "--range 9-1 ends before it starts"},
      {{url_, "-o", file_, "--range", "1-2x"}, 2, "--range takes FIRST-LAST or FIRST-, in bytes, not \"1-2x\""},
      {{url_, "-o", file_, "--bogus"}, 2, "unexpected \"--bogus\""},
      {{url_, "-o"}, 2, "-o needs a value"},
      {{url_, "-o", file_, "--range"}, 2, "--range needs a value"},
      {{url_, "-o", directoryLink}, 1, "not a regular file"},
      {{"https://" + testnet::ownIpText(254) + "/secure.mp4", "-o", file_, "--range", "5-"}, 1, "with its LAST"},
      {{"http://" + testnet::ownIpText(254) + ":1/movie.mp4", "-o", file_}, 1, "it refused, or there is no route"},
      {{url_, "-o", target_ / "no/file"}, 1, "cannot create"},
      {{url_, "-o", target_.path()}, 1, "not a regular file"},
      {{network_.url("missing.mp4"), "-o", file_}, 1, "the origin answered with status 404"},
      {{network_.url("versions.mp4"), "-o", file_}, 1, "the origin and the network give different sizes"},
      {{url_, "-o", file_, "--range", "1000000-"}, 1, "the range reaches beyond the end of the resource"},
      {{url_, "-o", file_, "--range", "999000-1000999"}, 1, "the range reaches beyond the end of the resource"},
  };
  writeFile(file_, "old");
  for (const auto& [arguments, status, text] : cases) {
    EXPECT_EQ(run(arguments), status) << text;
    EXPECT_TRUE(printed(text)) << readFile(printed_);
  }
  EXPECT_EQ(readFile(file_), "old");
  EXPECT_EQ(filesInTarget(), 1U);
}

// As do a closed terminal and a stop.
TEST_F(FetchExample, CtrlCLeavesNoFile) {
  testnet::EdgeNode& node = network_.edge();
  node.adjust([](EdgeKnobs& knobs) { knobs.silentAfterBytes = kFileSize / 2; });
  launch({url_, "-o", file_});
  ASSERT_TRUE(waitUntil([&] { return node.counters().bytesServed >= kFileSize / 2; }));
  EXPECT_NE(access(file_.c_str(), F_OK), 0);
  kill(pid_, SIGINT);
  EXPECT_EQ(wait(), 128 + SIGINT);
  EXPECT_TRUE(printed("interrupted")) << readFile(printed_);
  EXPECT_EQ(filesInTarget(), 0U);

  for (const int signal : {SIGHUP, SIGTERM}) {
    launch({url_, "-o", file_});
    ASSERT_TRUE(waitUntil([&] { return filesInTarget() == 1; }));  // the temporary file, made once it listens
    kill(pid_, signal);
    EXPECT_EQ(wait(), 128 + signal) << signal;
    EXPECT_EQ(filesInTarget(), 0U) << signal;
  }
}

TEST_F(FetchExample, StandardOutputKeepsWhatItWasGiven) {
  network_.edge().adjust([](EdgeKnobs& knobs) { knobs.silentAfterBytes = kFileSize / 2; });
  const std::string output = work_ / "output";
  writeFile(output, "");
  // Over https the download begins at its first byte, not at a place of the engine's choice.
  launch({"https" + url_.substr(4), "--range", "0-" + std::to_string(kFileSize - 1), "-o", "-"}, output);
  ASSERT_TRUE(waitUntil([&] { return !readFile(output).empty(); })) << readFile(printed_);
  kill(pid_, SIGINT);
  EXPECT_EQ(wait(), 128 + SIGINT);
  EXPECT_TRUE(printed("interrupted; standard output has the first")) << readFile(printed_);
  EXPECT_TRUE(testnet::Content("movie.mp4").matches(0, readFile(output)));
}

// A range above 50 MiB begins at 10 MiB and wraps round to its start: its tail comes before its head, far more of it
// than standard output keeps in memory.
TEST_F(FetchExample, StandardOutputTakesEarlyBlocksThroughATemporaryFile) {
  constexpr uint64_t kSize = 51 * kMiB;
  network_.addResource("long.mp4", kSize);
  const std::vector<std::string> arguments = {network_.url("long.mp4"), "--range", "100-" + std::to_string(kSize - 1),
                                              "-o", "-"};
  const std::string output = work_ / "output";
  setenv("TMPDIR", (target_ / "missing").c_str(), 1);
  EXPECT_EQ(run(arguments, output), 1);
  EXPECT_TRUE(printed("cannot keep early blocks in " + target_ / "missing")) << readFile(printed_);

  setenv("TMPDIR", target_.path().c_str(), 1);
  EXPECT_EQ(run(arguments, output), 0) << readFile(printed_);
  unsetenv("TMPDIR");
  EXPECT_TRUE(readFile(output) == testnet::Content("long.mp4").bytes(100, kSize - 100));
  EXPECT_EQ(filesInTarget(), 0U);
}

// Its name goes to a name server that says there is no such name.
TEST(FetchExampleWords, ANameThatDoesNotResolveIsSaidSo) {
  if (const std::string why = SilentNameServer::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  inChildProcess(
      [] {
        SilentNameServer names("origin.test", testnet::ownIpText(1));
        names.answer();
        pointServersAt("servers.test");
        const TempDir dir;
        const std::string printed = dir / "printed";
        EXPECT_EQ(waitFor(spawnFetch({"http://nowhere.test/movie.mp4", "-o", dir / "file"}, printed, printed)), 1);
        EXPECT_NE(readFile(printed).find("the origin's name does not resolve"), std::string::npos) << readFile(printed);
      },
      60);
}

}  // namespace
}  // namespace test
