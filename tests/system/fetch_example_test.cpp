#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/file.h"
#include "system/system_fixture.h"

namespace test {
namespace {

constexpr uint64_t kFileSize = 1'000'000;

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

  void launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PCDN_FETCH_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, printed_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no spawn");
    posix_spawn_file_actions_destroy(&actions);
  }

  /// The exit status.
  int wait() {
    int status = 0;
    waitpid(std::exchange(pid_, 0), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int run(std::vector<std::string> arguments) {
    launch(std::move(arguments));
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

TEST_F(FetchExample, SaysWhatWentWrongAndKeepsTheOldFile) {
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
      {{url_, "-o", target_ / "no/file"}, 1, "cannot create"},
      {{url_, "-o", target_.path()}, 1, "not a regular file"},
      {{network_.url("missing.mp4"), "-o", file_}, 1, "the origin answered with status 404"},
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
}

}  // namespace
}  // namespace test
