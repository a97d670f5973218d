// The whole-file engine against the test network.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>

#include "platform/random.h"
#include "resbuffer/apk/apk_host.h"
#include "resbuffer/partial_download.h"
#include "testnet/test_network.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kSmall = 100000;  // Has no verification list.
// 2097275 bytes: pieces 0 to 63 are full and piece 64 has 123 bytes, so firstPieces(65) means the
// whole file.
constexpr uint64_t kLarge = 64 * kPiece + 123;
// The child process has no TestNetwork to ask for the id, so parent and child share this constant.
constexpr uint32_t kAppId = 1001;
using Events = ApkHost::Events;

std::vector<uint32_t> firstPieces(uint32_t count) {
  std::vector<uint32_t> pieces(count);
  std::iota(pieces.begin(), pieces.end(), 0);
  return pieces;
}

class WholeFileDownload : public testing::Test {
 protected:
  WholeFileDownload() {
    network_.applyEnvironment();
    network_.addResource("small", kSmall);
    network_.addResource("large", kLarge);
  }

  // Called by each test and not by the constructor, so that partial files, scripts and knobs can
  // be in place before the engine starts.
  void init() {
    ASSERT_TRUE(host_.init(network_.appId(), dir_.path()));
    ASSERT_TRUE(network_.waitForEngine());
  }
  NormalResInfo files(const std::string& name) const { return {network_.url(name), network_.url(name), dir_ / name}; }
  uint64_t start(const std::string& name) {
    return host_->StartTask(network_.url(name).c_str(), (dir_ / name).c_str(), /*resume=*/true);
  }

  void expectArrival(uint64_t taskId, const std::string& name, uint64_t size) {
    ASSERT_TRUE(host_.waitFor(formatText("complete %u", taskId)));
    const std::string bytes = test::readFile(dir_ / name);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(testnet::Content(name).matches(0, bytes));
    EXPECT_FALSE(hasTemporaryFiles(name));
  }
  bool hasTemporaryFiles(const std::string& name) const {
    return platform::pathExists(files(name).data_temp_path) || platform::pathExists(files(name).index_temp_path);
  }
  // Tells how much was really fetched, and so whether a resume made use of the pieces on the disk.
  uint64_t served() { return network_.edge().counters().bytesServed; }
  /// The list of `name` is refused while `isDown` says so.
  void refuseListWhile(const std::string& name, std::function<bool()> isDown) {
    // The list is made for kLarge bytes, so this suits only resources of that size.
    const std::string list = testnet::verifyListOf(name, kLarge);
    const std::string ok = formatText("HTTP/1.1 200 OK\r\nContent-Length: %u\r\n\r\n%s", list.size(), list);
    // The script is called after this function has returned, and therefore holds copies of the
    // replies and of isDown.
    network_.origin().addScript(name + ".verify", [=](const auto& /*request*/, const auto& connection) {
      connection.send(isDown() ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n" : ok);
    });
  }
  void refuseListAtFirst(const std::string& name, int times) {
    // The counter is shared because copies of the function must count together. With times = 1 the
    // first request is refused and the second is served.
    refuseListWhile(name, [left = std::make_shared<std::atomic<int>>(times)] { return (*left)-- > 0; });
  }
  bool waitForLog(std::string_view text) const {
    return test::waitUntil([&] { return host_.hasLogged(text); });
  }

  // The order matters: members are destroyed from the last to the first, so the engine ends before
  // the network, and both end before their directory is removed.
  test::TempDir dir_;
  testnet::TestNetwork network_{{.verifyLists = true, .directory = dir_.path()}};
  ApkHost host_;
};

TEST_F(WholeFileDownload, SmallAndLargeFilesArriveIdentical) {
  // A list may end with the file's size in place of the piece size.
  network_.addResource("sized", kLarge);
  std::string list = testnet::verifyListOf("sized", kLarge);
  // Keeps the last semicolon and puts 2097275 behind it.
  network_.origin().addDocument("sized.verify", list.erase(list.rfind(';') + 1) + std::to_string(kLarge));
  platform::ManualClock().advance(1000);  // The periodic checks run before there is a core.
  init();

  for (const char* name : {"small", "large", "sized"}) start(name);
  expectArrival(1, "small", kSmall);
  expectArrival(2, "large", kLarge);
  expectArrival(3, "sized", kLarge);
  EXPECT_TRUE(host_.has("size 1 100000") && host_.has("size 2 2097275"));
  // A size and a completion for each of the three files, and no error.
  EXPECT_EQ(host_.events().size(), 6U);
  for (const auto& request : network_.origin().requests()) EXPECT_NE(request.target, "/small.verify");
}

TEST_F(WholeFileDownload, AnEmptyFileGetsItsName) {
  network_.addResource("empty", 0);
  init();
  start("empty");
  expectArrival(1, "empty", 0);
  EXPECT_EQ(host_.events(), (Events{"size 1 0", "complete 1"}));
}

TEST_F(WholeFileDownload, ACorruptPieceIsRefusedAndFetchedAgainAlsoAfterAResume) {
  leavePartialDownload(files("large"), "large", kLarge, firstPieces(32));
  // Piece 40 lies outside the 32 resumed pieces, so it has to come over the network and fail
  // there.
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.corruptOffset = 40 * kPiece + 7; });
  init();
  start("large");
  ASSERT_TRUE(waitForLog("verify piece failed, no:40"));
  network_.edge().setKnobs({});
  expectArrival(1, "large", kLarge);
  // Pieces 0 to 31 came from the disk: even with piece 40 sent more than once, less than the whole
  // file was served.
  EXPECT_LT(served(), kLarge);
}

TEST_F(WholeFileDownload, APieceThatNeverVerifiesEndsTheTask) {
  // Damages piece 0 every time it is sent.
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.corruptOffset = 0; });
  init();
  start("large");
  // All pieces but the damaged one are stored, 2097275 - 32768 = 2064507 bytes. The clock is moved
  // only after that, so the timeout cannot strike while good pieces still arrive.
  ASSERT_TRUE(test::waitUntil([&] { return host_.progress == kLarge - kPiece; }));
  platform::ManualClock clock;
  ASSERT_TRUE(test::waitUntil([&] { return clock.advance(1000), host_.has("error 1 0x20003"); }));
  EXPECT_TRUE(waitForLog("Task 1 bitmap write timeout"));
  EXPECT_FALSE(platform::pathExists(dir_ / "large"));
}

TEST_F(WholeFileDownload, WithoutAUsableListNothingIsStored) {
  network_.addResource("unlisted", kLarge);
  network_.origin().addDocument("unlisted.verify", "not a list");
  // A bare number, with no entry for any piece.
  network_.origin().addDocument("large.verify", "16384");
  init();
  start("unlisted");
  start("large");
  // Waits until data for the last piece has arrived and been refused; otherwise zero stored bytes
  // could just mean that nothing had come yet.
  ASSERT_TRUE(waitForLog("verify piece failed, no:64"));
  EXPECT_EQ(host_.storedBytes(1) + host_.storedBytes(2), 0U);
}

TEST_F(WholeFileDownload, AListThatFailedIsFetchedAgainWhileTheTaskWaits) {
  network_.addResource("whole", kLarge);
  leavePartialDownload(files("whole"), "whole", kLarge, firstPieces(65));
  refuseListAtFirst("large", 1);
  refuseListAtFirst("whole", 1);
  init();
  expectArrival(start("large"), "large", kLarge);
  // With the node silent, "whole" can complete only from the pieces on its disk, and those can be
  // checked only once its list has been fetched a second time.
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.silent = true; });
  expectArrival(start("whole"), "whole", kLarge);
}

TEST_F(WholeFileDownload, AListThatFailedIsFetchedAgainByTheNextStart) {
  std::atomic<bool> isDown = true;
  refuseListWhile("large", [&] { return isDown.load(); });
  // Nothing but the list is missing, so the error below comes from waiting for it.
  leavePartialDownload(files("large"), "large", kLarge, firstPieces(65));
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.silent = true; });
  init();
  start("large");
  platform::ManualClock clock;
  ASSERT_TRUE(test::waitUntil([&] { return clock.advance(1000), host_.has("error 1 0x20003"); }));
  isDown = false;
  // The file arrives from a silent node: the new start fetches the list again and verifies what is
  // on the disk.
  expectArrival(start("large"), "large", kLarge);
}

TEST_F(WholeFileDownload, AFullDiskIsAnErrorAndAResumeFinishes) {
  init();
  {
    // The scope gives the space back before the resume. The failure shows as EFBIG, 27 on Linux,
    // hence 0x5001B.
    const FullDisk full(kLarge / 2);
    start("large");
    ASSERT_TRUE(host_.waitFor(formatText("error 1 0x%X", 0x50000 | EFBIG)));
  }
  EXPECT_FALSE(platform::pathExists(dir_ / "large"));
  expectArrival(start("large"), "large", kLarge);
}

TEST_F(WholeFileDownload, AFailedRenameIsAnErrorAndAResumeNeedsNoNetwork) {
  // A directory under the final name lets the download run to its end and makes just the rename
  // fail.
  ASSERT_EQ(platform::makeDirectory(dir_ / "small"), 0);
  init();
  start("small");
  ASSERT_TRUE(host_.waitFor(formatText("error 1 0x%X", 0x50000 | EISDIR)));
  ASSERT_EQ(rmdir((dir_ / "small").c_str()), 0);
  // All bytes are already in the temporary file, so the second start must finish without the node.
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.silent = true; });
  expectArrival(start("small"), "small", kSmall);
  EXPECT_FALSE(host_.has("complete 1"));
}

TEST_F(WholeFileDownload, ADamagedIndexOrDataFileMeansAFreshStart) {
  leavePartialDownload(files("small"), "other bytes", kSmall, {0, 1});
  // One byte taken out of the middle of the index. The claimed pieces hold foreign bytes, and a
  // small file has no list that would expose them, so keeping any would spoil the comparison at
  // the end.
  test::writeFile(files("small").index_temp_path, test::readFile(files("small").index_temp_path).erase(40, 1));
  leavePartialDownload(files("large"), "other bytes", kLarge, firstPieces(65));
  // Here the index is intact and claims all 65 pieces, but the data file is a byte shorter than
  // the size it states.
  ASSERT_EQ(truncate(files("large").data_temp_path.c_str(), kLarge - 1), 0);
  init();
  start("small");
  start("large");
  expectArrival(1, "small", kSmall);
  expectArrival(2, "large", kLarge);
}

TEST_F(WholeFileDownload, APieceThatTheIndexClaimsFalselyIsFetchedAgain) {
  // Each has the first `claimed` pieces, but for piece 1: a hole whose bit has flipped, or else one wrong byte.
  const struct {
    const char* name;
    uint64_t size;
    uint32_t claimed;
    bool isHole;
  } cases[] = {
      {"small", kSmall, 3, true},
      {"small-complete", kSmall, 4, true},
      {"large", kLarge, 60, true},
      {"large-complete", kLarge, 65, false},
  };
  for (const auto& c : cases) network_.addResource(c.name, c.size);
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    leavePartialDownload(files(c.name), c.name, c.size, firstPieces(c.claimed));
    std::string data = test::readFile(files(c.name).data_temp_path);
    data[kPiece] ^= 1;
    // Zeros over the whole of piece 1 stand for a piece that was never written. The small files
    // use only this kind, since without a list a single wrong byte cannot be told.
    if (c.isHole) data.replace(kPiece, kPiece, kPiece, '\0');
    test::writeFile(files(c.name).data_temp_path, data);
    expectArrival(start(c.name), c.name, c.size);
  }
  // The four cases together lack 8 full pieces and two short ends, 263963 bytes, far below the
  // limit of 1048637. Fetching even one large file again in full would exceed it.
  EXPECT_LT(served(), kLarge / 2);
}

TEST_F(WholeFileDownload, AFileWhoseSizeHasChangedIsNotResumed) {
  leavePartialDownload(files("large"), "old version", kLarge - 1, {0, 1});
  leavePartialDownload(files("small"), "old version", 8 * kPiece, firstPieces(6));  // All it lacks is beyond the end.
  init();
  for (const char* name : {"large", "small"}) {
    ASSERT_TRUE(host_.waitFor(formatText("error %u 0x%X", start(name), orvane::kErrorFileChanged)));
    // The files of the old version must go, or the next start would run into the same error again.
    EXPECT_FALSE(hasTemporaryFiles(name));
  }
  expectArrival(start("large"), "large", kLarge);
}

TEST_F(WholeFileDownload, ANetworkSwitchRestartsWithWhatIsMissing) {
  // At this rate the file takes over ten seconds, so the switch falls in the middle of the
  // download.
  network_.edge().adjust([](testnet::EdgeKnobs& knobs) { knobs.bytesPerSecond = 200000; });
  init();
  start("large");
  ASSERT_TRUE(test::waitUntil([&] { return host_.storedBytes(1) > 0; }));
  host_.netState = 1;
  ASSERT_TRUE(waitForLog("OnNetSwitch, restart taskid:1"));
  network_.edge().setKnobs({});
  host_.netState = 2;
  expectArrival(1, "large", kLarge);
  // The restart is hidden from the host: the id stays 1 and the size is not told again.
  EXPECT_EQ(host_.events(), (Events{"size 1 2097275", "complete 1"}));
}

// Killing

// This program again, running the current test alone. The variables tell it that it is the child.
class ChildProcess {
 public:
  ChildProcess(const std::string& url, const std::string& dir) {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string words[] = {"child", formatText("--gtest_filter=%s.%s", test.test_suite_name(), test.name()),
                           "CHILD_URL=" + url, "CHILD_DIR=" + dir};
    char* const arguments[] = {words[0].data(), words[1].data(), nullptr};
    std::vector<char*> variables = {words[2].data(), words[3].data()};
    // The child also gets this process's own variables, among them what applyEnvironment has set,
    // and so finds the parent's network.
    for (char** variable = environ; *variable != nullptr; ++variable) variables.push_back(*variable);
    variables.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&id_, "/proc/self/exe", nullptr, nullptr, arguments, variables.data()), 0);
  }
  ~ChildProcess() {
    // SIGKILL leaves the child no chance to write anything more. The wait makes sure that it is
    // gone before the next round opens the same files. Without the check for 0, kill would hit
    // this test's own process group.
    if (id_ > 0 && kill(id_, SIGKILL) == 0) waitpid(id_, nullptr, 0);
  }

 private:
  pid_t id_ = 0;
};

// Runs in each child, where it is killed on the way, and once in the parent for the final resume.
void download(const char* url, const std::string& dir) {
  ApkHost host;
  ASSERT_TRUE(host.init(kAppId, dir));
  host->StartTask(url, (dir + "/file").c_str(), /*resume=*/true);
  EXPECT_TRUE(host.waitFor("complete"));
}

// Reads the index from outside while the child may be writing it, and in the first round before
// there is one.
uint32_t piecesClaimedBy(const NormalResInfo& files) {
  const std::string bytes = test::readFile(files.index_temp_path);
  byteWire::Unpack unpack(bytes);
  NormalResIndexInfo index;
  index.unmarshal(unpack);
  return ResBitmap::countSetBounded(index.bitmap, index.pieceCnt);
}

TEST(KilledDownload, ResumesWithoutFetchingEverythingAgain) {
  // The child takes this exit before it would build a second network and spawn children of its
  // own.
  if (const char* url = getenv("CHILD_URL")) return download(url, getenv("CHILD_DIR"));

  constexpr uint32_t kPieces = 256;
  constexpr uint64_t kSize = uint64_t{kPieces} * kPiece - 99;
  const test::TempDir dir;
  testnet::TestNetwork network({.edgeNodes = 0, .appId = kAppId, .verifyLists = true, .directory = dir.path()});
  network.applyEnvironment();
  const NormalResInfo files(network.url("file"), network.url("file"), dir / "file");
  // Each run has a node of its own: the last one goes on sending to the dead.
  const auto serveFromNewNode = [&](const testnet::EdgeKnobs& knobs) -> testnet::EdgeNode& {
    testnet::EdgeNode& node = network.addEdgeNode();
    node.setKnobs(knobs);
    // Names the newest node as the only source of the file, so its counter covers one run alone.
    network.addResource("file", kSize, {network.edgeCount() - 1});
    return node;
  };

  for (int round = 0; round < 3; ++round) {
    // It falls silent a little beyond the moment, so that a slow test cannot let the child finish.
    serveFromNewNode({.bytesPerSecond = 8 << 20, .silentAfterBytes = 60 * kPiece});
    // 1 to 30 pieces more than are claimed now. A node sends at most 60 pieces, so three rounds
    // cannot reach 256.
    const uint32_t moment = piecesClaimedBy(files) + 1 + platform::randomBelow(30);
    // The child is killed at the end of each round, when this object goes out of scope.
    const ChildProcess child(files.url, dir.path());
    ASSERT_TRUE(test::waitUntil([&] { return piecesClaimedBy(files) >= moment; })) << "round " << round;
  }
  EXPECT_FALSE(platform::pathExists(files.data_path));

  // Taken before the last run. Counting every missing piece as full makes this an upper bound, as
  // the last piece is 99 bytes short.
  const uint64_t missing = uint64_t{kPieces - piecesClaimedBy(files)} * kPiece;
  const testnet::EdgeNode& node = serveFromNewNode({});
  download(files.url.c_str(), dir.path());
  EXPECT_TRUE(test::readFile(files.data_path) == testnet::Content("file").bytes(0, kSize));
  // No piece that the index claimed after the kills was fetched a second time.
  EXPECT_LE(node.counters().bytesServed, missing);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
