/*
 * Runs the buffer manager against a live engine and real files, from creation to destruction. A
 * buffer is created for a path, activated with the resource's size and placed at an offset, which
 * takes its window out of the shared budget; before that, writes find no buffer. Writes, reads and
 * completeness checks return a request id at once and answer later through a callback, which the
 * fixture collects in calls_ under mutex_. finish waits there for a request's last call, and since
 * requests are served in order, waiting for one also waits for those posted before it.
 */
#include "resbuffer/p2p/res_buffer_mgr.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "platform/thread.h"
#include "stats/stats_registry.h"
#include "stats/total_stats_mgr.h"
#include "support/running_core.h"
#include "task/data_verify.h"
#include "testnet/content.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kPiece = P2PResInfo::kPieceSize;
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = 1 << 30;
constexpr uint64_t kWindow = 50 * kMiB;  // By default.
// Beyond 4 GiB, so that offsets cut to 32 bits would be noticed.
constexpr uint64_t kSize = 6 * kGiB;

/// A request's calls, each with its value: bytes read, bytes not written, or whether the window is complete.
using Calls = std::vector<std::pair<uint64_t, IoCode>>;
const Calls kWritten = {{0, IoCode::kDone}};

SdkInitParam withP2p() {
  SdkInitParam param;
  // The same number is expected in the statistics records.
  param.appId = 77;
  param.isEnableP2p = true;
  param.curNetState = PcdnNetworkState::kWifi;
  return param;
}

class ResBufferMgrTest : public testing::Test {
 protected:
  void set(ConfigKey key, int32_t value) const { core_->getServerConfig().SetConfig(key, value); }
  uint64_t counter(GlobalStat key) const { return core_->getStatsRegistry().current().counter(key); }

  // All buffers share one resid and thereby one resource with one known size. The path alone tells
  // them apart. Reads name the resource, writes the buffer.
  ResBufSpec specOf(const std::string& name, ByteSpan range = {0, ByteSpan::kOpen}) const {
    return {.resid = "res", .url = "http://origin/res", .path = dir_ / name, .range = range};
  }
  uint32_t createCode(const ResBufSpec& spec) {
    std::string id;
    return mgr_.createResBuf(spec, id).code;
  }
  std::string activated(const ResBufSpec& spec) {
    std::string id;
    EXPECT_TRUE(mgr_.createResBuf(spec, id).ok() && mgr_.activateResBuffer(id, kSize).ok());
    return id;
  }
  // With kOpen the window begins at the first byte of the spec's range.
  std::string placed(const ResBufSpec& spec, uint64_t start = ByteSpan::kOpen) {
    std::string id = activated(spec);
    EXPECT_TRUE(mgr_.setResBufferOffset(id, start).ok());
    return id;
  }

  // Callbacks arrive on the manager's thread while the test's threads look at calls_, hence the
  // lock.
  void record(uint64_t id, uint64_t value, IoCode code) {
    const std::lock_guard lock(mutex_);
    calls_[id].emplace_back(value, code);
  }
  auto recorder() {
    return [this](uint64_t id, uint64_t value, IoCode code) { record(id, value, code); };
  }
  Calls callsOf(uint64_t id) {
    const std::lock_guard lock(mutex_);
    return calls_[id];
  }
  /// Empty for a request that was refused.
  Calls finish(uint64_t id) {
    // Values from kVerifyFailed upwards are refusals instead of request ids, and no callback is
    // awaited for them.
    if (id >= ResBufferMgr::kVerifyFailed) return {};
    EXPECT_TRUE(test::waitUntil([&] {
      const Calls calls = callsOf(id);
      // kMore promises another call, so only a different code ends the wait.
      return !calls.empty() && calls.back().second != IoCode::kMore;
    }));
    return callsOf(id);
  }

  uint64_t write(const std::string& id, uint64_t offset, size_t length, const DataVerify* verifier = nullptr) {
    return mgr_.writeData(id, content_.bytes(offset, length), offset, 0, verifier, recorder());
  }
  /// Checks every byte.
  uint64_t read(uint64_t offset, uint32_t length) {
    return mgr_.readData("res", offset, length,
                         [this, offset](uint64_t id, std::string_view data, IoCode code) mutable {
                           // The closure has its own copy of offset and moves it on with each
                           // chunk, which is why it is mutable. The next chunk is thus compared
                           // where the last one ended.
                           EXPECT_TRUE(content_.matches(offset, data));
                           offset += data.size();
                           record(id, data.size(), code);
                         });
  }
  // Expects a single call, so length has to fit into one chunk of 262144 bytes.
  bool canRead(uint64_t offset, uint32_t length) {
    return finish(read(offset, length)) == Calls{{length, IoCode::kDone}};
  }
  /// Also waits for all that was posted before.
  bool checkComplete(const std::string& id) { return finish(mgr_.checkFileComplete(id, recorder())).at(0).first != 0; }
  /// In a callback, so that nothing it queues is served before it returns.
  void onWorkThread(const std::string& id, const std::function<void()>& work) {
    // Capturing by reference works because finish returns only after record, the callback's last
    // step.
    finish(mgr_.checkFileComplete(id, [&](uint64_t request, bool, IoCode code) {
      work();
      record(request, 0, code);
    }));
  }
  // Destruction is only queued, so this waits until the manager no longer knows the id.
  void destroy(const std::string& id) {
    mgr_.destroyResBuf(id);
    EXPECT_TRUE(test::waitUntil([&] { return !mgr_.isInitFileSize(id); }));
  }

  // The order of these members matters. The engine is built before the manager and outlives it,
  // and mgr_, being last, is destroyed first, while the mutex_ and calls_ that its callbacks use
  // still exist.
  const test::RunningCore core_{withP2p()};
  const test::TempDir dir_;
  const testnet::Content content_{"res"};
  std::mutex mutex_;
  std::map<uint64_t, Calls> calls_;
  ResBufferMgr mgr_{2 * kWindow};
};

TEST(ResBufferMgr, NeedsTheEngineAndLimitsItsBudget) {
  ResBufferMgr mgr(32 * kGiB);
  std::string id;
  // No engine runs in this test, which alone refuses the creation.
  EXPECT_EQ(mgr.createResBuf({}, id).code, 333787U);
  EXPECT_EQ(mgr.getFreeCacheSize(), 16 * kGiB);
}

TEST_F(ResBufferMgrTest, AThreadThatWasRefusedIsStartedByTheNextCreation) {
  platform::Thread::refuseAfter(0);
  ResBufferMgr mgr(2 * kWindow);
  std::string id;
  ASSERT_TRUE(mgr.createResBuf(specOf("a"), id).ok());
  ASSERT_TRUE(mgr.activateResBuffer(id, kSize).ok() && mgr.setResBufferOffset(id, ByteSpan::kOpen).ok());
  std::atomic<bool> checked = false;
  mgr.checkFileComplete(id, [&](uint64_t, bool, IoCode) { checked = true; });
  // Only a running work thread can deliver this callback, so createResBuf must have started the
  // one refused to the constructor.
  EXPECT_TRUE(test::waitUntil([&] { return checked.load(); }));
}

TEST_F(ResBufferMgrTest, StoresAWindowAcross4GiBAndReadsItInChunks) {
  const uint64_t start = 4 * kGiB - 300000;
  set(ConfigKey::kMinCacheLenKiB, 1024);
  const std::string id = placed(specOf("new/dir/a"), start);
  // The window asks for 1 MiB but ends at a piece boundary: 4 GiB + 748576 falls back to 4 GiB +
  // 720896, which makes it 1020896 bytes long.
  const uint64_t end = (start + kMiB) / kPiece * kPiece;
  EXPECT_EQ(id, dir_ / "new/dir/a.aettd");
  EXPECT_EQ(mgr_.getFreeCacheSize(), 2 * kWindow - (end - start));

  EXPECT_EQ(finish(write(id, 4 * kGiB, end - 4 * kGiB)), kWritten);
  EXPECT_TRUE(mgr_.isDataAvailable("res", 4 * kGiB, end - 1));
  EXPECT_FALSE(mgr_.isDataAvailable("res", 4 * kGiB - 1, end - 1));
  EXPECT_FALSE(mgr_.isDataAvailable("res", 0, 100));
  EXPECT_FALSE(mgr_.isDataAvailable("other", 4 * kGiB, end - 1));
  EXPECT_FALSE(checkComplete(id));

  // No finish is needed, because the check that follows is queued behind this write.
  write(id, start, 300000);
  EXPECT_TRUE(checkComplete(id));
  // Two full chunks make 524288 bytes, and 600000 - 524288 = 75712 remain for the last.
  EXPECT_EQ(finish(read(start + 1, 600000)),
            (Calls{{262144, IoCode::kMore}, {262144, IoCode::kMore}, {75712, IoCode::kDone}}));
  EXPECT_EQ(read(end - 1, 2), ResBufferMgr::kNoBuffer);
  EXPECT_EQ(read(start + 1, 0), ResBufferMgr::kNoBuffer);
  // The file holds the window alone: its first byte is the window's start, not byte 0 of the
  // resource.
  EXPECT_TRUE(test::readFile(id) == content_.bytes(start, end - start));
  EXPECT_EQ(mgr_.getDownloadedSize(id), end - start);
}

TEST_F(ResBufferMgrTest, TakesOnlyWritesThatLieInsideTheWindow) {
  const std::string id = activated(specOf("a"));
  EXPECT_EQ(write("unknown", 0, 1), ResBufferMgr::kNoBuffer);
  // Before the window is placed the answer is kNoBuffer, not kOutsideWindow.
  EXPECT_EQ(write(id, 0, 1), ResBufferMgr::kNoBuffer);
  ASSERT_TRUE(mgr_.setResBufferOffset(id, kMiB).ok());
  const std::string whole = placed(specOf("b", {kGiB, kGiB + 10 * kMiB}));

  // The first window is 1 MiB to 51 MiB, the second all of its range, last byte included. An
  // offset of 5 GiB cut to 32 bits would be 1 GiB, the second window's start, and UINT64_MAX - 1
  // plus 4 wraps round to 2. Starting at kMiB + 1 is refused although it lies inside.
  const std::tuple<std::string, uint64_t, size_t> refused[] = {
      {id, kMiB, 0},        {id, kMiB + 1, 1},          {id, kMiB - kPiece, 2 * kPiece},
      {id, 51 * kMiB, 1},   {whole, kGiB - 1, 2},       {id, 51 * kMiB - kPiece, kPiece + 1},
      {whole, 5 * kGiB, 1}, {whole, UINT64_MAX - 1, 4}, {whole, kGiB + 10 * kMiB, 2},
  };
  for (const auto& [buffer, offset, length] : refused) {
    EXPECT_EQ(write(buffer, offset, length), ResBufferMgr::kOutsideWindow) << offset << " " << length;
  }
  // The refusals used up no ids, so the first accepted write gets 1. A start inside a piece is
  // accepted for the window that covers its whole range.
  EXPECT_EQ(write(id, 51 * kMiB - kPiece, kPiece), 1U);
  EXPECT_EQ(write(whole, kGiB + 7, 1), 2U);
}

TEST_F(ResBufferMgrTest, WholePiecesAreReadableByTheTimeOfTheCallback) {
  const std::string id = placed(specOf("a"));
  finish(mgr_.writeData(id, content_.bytes(0, 3 * kPiece + 1), 0, 0, nullptr,
                        [&](uint64_t request, uint64_t, IoCode code) {
                          EXPECT_TRUE(mgr_.isDataAvailable("res", 0, 3 * kPiece - 1));
                          record(request, 0, code);
                        }));
  // Byte 3 * kPiece was written, but its piece is not whole and so cannot be read.
  EXPECT_EQ(read(3 * kPiece, 2), ResBufferMgr::kNoBuffer);
}

TEST_F(ResBufferMgrTest, CreationIsRefusedForItsReason) {
  set(ConfigKey::kDeviceCondition, 0);
  EXPECT_EQ(createCode(specOf("a")), 333791U);
  set(ConfigKey::kDeviceCondition, 1);

  set(ConfigKey::kResBufferNeedsFreeDisk, 1);
  set(ConfigKey::kResBufferFreeDiskMiB, 16 * 1024 + 1);
  EXPECT_EQ(createCode(specOf("a")), 333788U);
  set(ConfigKey::kResBufferFreeDiskMiB, 16 * 1024);

  test::writeFile(dir_ / "file", "");
  // The low half holds an errno, so only the upper half is compared.
  EXPECT_EQ(createCode(specOf("file/dir/a")) & 0xFFFF0000, 0x50000U);
  EXPECT_EQ(counter(GlobalStat::kDirCreateFailures), 1U);

  const std::string id = placed(specOf("a"));
  finish(write(id, 0, kPiece));
  // The different spellings name one file. Creation answers 1 with the existing id, and the stored
  // piece stays.
  for (const char* samePath : {"a", "/a", "./a", "none/../a"}) {
    std::string again;
    EXPECT_EQ(mgr_.createResBuf(specOf(samePath), again).code, 1U) << samePath;
    EXPECT_EQ(again, id);
  }
  EXPECT_EQ(test::readFile(id).size(), kPiece);
  EXPECT_EQ(createCode(specOf("b", {100, 100})), 333785U);
  // The resource's size is known from the first buffer, so an end at kSize, one past the last
  // byte, is refused at creation already.
  EXPECT_EQ(createCode(specOf("b", {100, kSize})), 333785U);

  ResBufSpec reported = specOf("b");
  reported.reportCreated = true;
  // The buffer exists in spite of the non-zero code, as the next line shows: it knows its size
  // without having been activated.
  EXPECT_EQ(createCode(reported), 9001U);
  EXPECT_EQ(mgr_.GetBufSize(dir_ / "b.aettd"), kSize);
  // A second, different size marks the resource as modified for good, so no further buffer can be
  // created for it.
  EXPECT_EQ(mgr_.activateResBuffer(dir_ / "b.aettd", kSize + 1).code, 333784U);
  EXPECT_EQ(createCode(specOf("c")), 333786U);
}

TEST_F(ResBufferMgrTest, APathNeedsNoDirectory) {
  // Given a null pointer, getcwd allocates the string itself, hence the free.
  const std::unique_ptr<char, decltype(&free)> before(getcwd(nullptr, 0), &free);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ResBufSpec spec = specOf("");
  spec.path = "name";
  placed(spec);
  EXPECT_TRUE(platform::pathExists(dir_ / "name.aettd"));
  spec.path = "/pcdn-name";  // No file is made before the window is placed.
  EXPECT_EQ(createCode(spec), 0U);
  ASSERT_EQ(chdir(before.get()), 0);
}

TEST_F(ResBufferMgrTest, ActivationJudgesTheRange) {
  const struct {
    ByteSpan range;
    uint64_t size;
    uint32_t code;
  } cases[] = {
      {{0, ByteSpan::kOpen}, 10 * kMiB, 0},  {{1, ByteSpan::kOpen}, 10 * kMiB, 333790},
      {{kGiB, ByteSpan::kOpen}, kGiB, 6105}, {{0, kGiB}, kGiB, 6105},
      {{20 * kMiB, 0}, kGiB, 333790},        {{0, ByteSpan::kOpen}, 0, 333784},
  };
  for (const auto& c : cases) {
    ResBufSpec spec = specOf(std::to_string(&c - cases), c.range);
    // Each case gets its own resource; otherwise the size from one case would make the next look
    // modified.
    spec.resid = spec.path;
    std::string id;
    ASSERT_TRUE(mgr_.createResBuf(spec, id).ok());
    EXPECT_EQ(mgr_.activateResBuffer(id, c.size).code, c.code) << id;
    // Only an activated buffer can be placed.
    EXPECT_EQ(mgr_.setResBufferOffset(id, ByteSpan::kOpen).ok(), c.code == 0) << id;
  }
  EXPECT_EQ(mgr_.activateResBuffer("unknown", kSize).code, 333782U);
}

TEST_F(ResBufferMgrTest, RepeatingTheSetUpLeavesWindowAndBudgetAlone) {
  const std::string id = placed(specOf("a"), kMiB);
  finish(write(id, kMiB, kPiece));
  EXPECT_TRUE(mgr_.activateResBuffer(id, kSize).ok());
  EXPECT_TRUE(mgr_.setResBufferOffset(id, kMiB).ok());
  // A placed window does not move to another start.
  EXPECT_FALSE(mgr_.setResBufferOffset(id, 0).ok());
  EXPECT_TRUE(canRead(kMiB, kPiece));
  EXPECT_EQ(test::readFile(id).size(), kPiece);
  // The 50 MiB window was charged once, not again for the repeated call.
  EXPECT_EQ(mgr_.getFreeCacheSize(), kWindow);
}

TEST_F(ResBufferMgrTest, AWindowWaitsForRoomHoweverOftenItAsks) {
  set(ConfigKey::kResBufferKeepKiB, 0);
  const std::string first = placed(specOf("a"));
  placed(specOf("b"), kGiB);
  const std::string third = activated(specOf("c"));
  // The first two windows use up the 100 MiB. A refused attempt must neither charge anything nor
  // keep later ones from succeeding.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(mgr_.setResBufferOffset(third, 0).code, 333781U);

  // Nothing was written here, and with the keep setting at 0 the buffer goes all the same,
  // together with its file and its share of the budget.
  destroy(first);
  EXPECT_FALSE(platform::pathExists(first));
  // The second window holds 50 MiB and the third needs as much, so exactly 100 percent, or 102400
  // KiB, must be allowed. One less is refused.
  for (const auto& [key, tooLittle] :
       {std::pair(ConfigKey::kResBufferCachePercent, 99), std::pair(ConfigKey::kResBufferCacheLimitKiB, 102399)}) {
    set(key, tooLittle);
    EXPECT_EQ(mgr_.setResBufferOffset(third, 0).code, 333781U);
    set(key, tooLittle + 1);
  }
  EXPECT_EQ(mgr_.setResBufferOffset(third, kSize).code, 333789U);
  // A directory in the data file's place makes opening fail. It has to be gone again before the
  // last attempt.
  ASSERT_EQ(platform::makeDirectory(third), 0);
  EXPECT_EQ(mgr_.setResBufferOffset(third, 0).code, 0x50000U | EISDIR);
  EXPECT_EQ(counter(GlobalStat::kDataOpenFailures), 1U);
  rmdir(third.c_str());

  ASSERT_TRUE(mgr_.setResBufferOffset(third, 0).ok());
  EXPECT_EQ(mgr_.GetPieceSize(third), kPiece);
  EXPECT_EQ(mgr_.getFreeCacheSize(), 0U);
}

// The range cache reads the same key, and takes it as the same least length.
TEST_F(ResBufferMgrTest, APushedWindowLengthIsTakenAsAtLeastAPiece) {
  for (const int32_t pushed : {0, 1, 31}) {
    SCOPED_TRACE(pushed);
    set(ConfigKey::kMinCacheLenKiB, pushed);
    const std::string id = placed(specOf("a" + std::to_string(pushed)));
    // One piece fills the window, since a length below 32 KiB is raised to a piece.
    EXPECT_EQ(finish(write(id, 0, kPiece)), kWritten);
    EXPECT_TRUE(checkComplete(id));
  }
  EXPECT_EQ(mgr_.getFreeCacheSize(), 2 * kWindow - 3 * kPiece);
}

TEST_F(ResBufferMgrTest, AKeptBufferMayOverdrawTheBudgetAndLeavesItsFile) {
  set(ConfigKey::kResBufferUseMinCacheLen, 0);
  ResBufSpec spec = specOf("a");
  spec.type = ResBufferType::kKept;
  const std::string id = placed(spec);
  // An overdrawn budget reads as 0; the unsigned difference would otherwise wrap to a huge number.
  EXPECT_EQ(mgr_.getFreeCacheSize(), 0U);

  mgr_.destroyResBuf(id);  // Too much is missing.
  // The check is queued behind the destruction, so its answer shows that the buffer stayed.
  EXPECT_FALSE(checkComplete(id));
  EXPECT_TRUE(mgr_.isInited(id));
  set(ConfigKey::kResBufferKeepKiB, 0);
  destroy(id);
  EXPECT_EQ(mgr_.getFreeCacheSize(), 2 * kWindow);
  // The default type in the test above loses its file at this point; the kept one does not.
  EXPECT_TRUE(platform::pathExists(id));
}

TEST_F(ResBufferMgrTest, AWindowGrowsWithinTheBudgetAndNeverShrinks) {
  set(ConfigKey::kMinCacheLenKiB, 64);
  const std::string id = placed(specOf("a", {0, 200 * kMiB}));
  write(id, 0, 2 * kPiece);
  // The size is in KiB, one more than the budget of 102400, so the window stays at its two written
  // pieces and remains complete.
  mgr_.setResbufConfigCacheSize(102401);
  EXPECT_TRUE(checkComplete(id));

  mgr_.setResbufConfigCacheSize(81920);
  // The window has grown to 80 MiB, most of it still missing.
  EXPECT_FALSE(checkComplete(id));
  set(ConfigKey::kResBufferWindowPercent, 1);
  mgr_.setResbufConfigCacheSize(90000);
  // Called only to wait until the new size has been dealt with. The free 20 MiB then show a window
  // still 80 MiB long.
  checkComplete(id);
  EXPECT_EQ(mgr_.getFreeCacheSize(), 20 * kMiB);
  EXPECT_EQ(finish(write(id, 80 * kMiB - kPiece, kPiece)), kWritten);
  EXPECT_TRUE(canRead(0, 2 * kPiece) && canRead(80 * kMiB - kPiece, kPiece));
}

// A length of 0 leaves no window at all, and a share above the whole of a length beyond 4 GiB overflows 64 bits.
TEST_F(ResBufferMgrTest, PlacesAWorkableWindowWhateverLengthOrShareIsPushed) {
  constexpr uint64_t kCache = 16 * kGiB;
  const struct {
    ConfigKey key;
    int32_t pushed;
    uint64_t window;
  } cases[] = {
      {ConfigKey::kMinCacheLenKiB, 0, kPiece},
      {ConfigKey::kResBufferWindowPercent, -1431655765, kWindow},  // 6 GiB times it is 2^64 + 2^31
      {ConfigKey::kResBufferCachePercent, 1 << 30, kWindow},       // 16 GiB times it is 2^64
  };
  // Taken modulo 2^64, the first product leaves 2^31, a hundredth of which is about 20 MiB, too
  // short for the 50 MiB expected. The second leaves 0 and thus no room for any window.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.key));
    // The settings belong to the engine, so each is put back before the next case.
    const auto before = static_cast<int32_t>(core_->getServerConfig().GetConfig(c.key));
    set(c.key, c.pushed);
    ResBufferMgr mgr(kCache);
    std::string id;
    ASSERT_TRUE(mgr.createResBuf(specOf(std::to_string(static_cast<uint32_t>(c.key))), id).ok());
    ASSERT_TRUE(mgr.activateResBuffer(id, kSize).ok());
    EXPECT_TRUE(mgr.setResBufferOffset(id, ByteSpan::kOpen).ok());
    EXPECT_EQ(mgr.getFreeCacheSize(), kCache - c.window);
    set(c.key, before);
  }
}

TEST_F(ResBufferMgrTest, AShortWriteOrReadFails) {
  const std::string id = placed(specOf("a"));
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const rlimit full{10 * kMiB + 100, before.rlim_max};
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error instead.
  const auto handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &full);
  // The limit applies to the whole process, so the request must be finished before it is lifted.
  const Calls calls = finish(write(id, 10 * kMiB, kPiece));
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, handler);
  // All bytes count as not written, although the first 100 fit below the limit.
  EXPECT_EQ(calls, (Calls{{kPiece, IoCode::kFailed}}));
  EXPECT_EQ(counter(GlobalStat::kResBufferWriteErrors), 4U);
  EXPECT_FALSE(mgr_.isDataAvailable("res", 10 * kMiB, 10 * kMiB));

  finish(write(id, 0, kPiece));
  ASSERT_EQ(truncate(id.c_str(), 100), 0);
  // The piece is still listed as present, so the read is accepted and fails only when the file
  // proves too short.
  EXPECT_EQ(finish(read(0, kPiece)), (Calls{{0, IoCode::kFailed}}));
}

TEST_F(ResBufferMgrTest, ADeletedFileIsNotMadeAgainWithHoles) {
  const std::string id = placed(specOf("a"));
  finish(write(id, 0, kPiece));
  ASSERT_EQ(platform::removeFile(id), 0);
  finish(write(id, kPiece, kPiece));
  // Both pieces can still be read after the name is gone. Opening the path again for the second
  // write would have lost the first piece.
  EXPECT_TRUE(canRead(0, 2 * kPiece));
  EXPECT_FALSE(platform::pathExists(id));
}

TEST_F(ResBufferMgrTest, EachWholePieceIsVerified) {
  set(ConfigKey::kVerifyPieceSum, 1);
  const auto sumOf = [&](uint64_t piece) {
    uint32_t sum = 0;
    // The cast keeps bytes above 127 from being subtracted where char is signed.
    for (const char byte : content_.bytes(piece * kPiece, kPiece)) sum += static_cast<uint8_t>(byte);
    return formatText("%08u", sum);
  };
  // Piece sums in order, then the piece size. The third sum is deliberately wrong.
  const std::string list = sumOf(0) + ";" + sumOf(1) + ";00000001;32768";
  auto body = std::make_shared<common::MemBuffer>();
  body->append(list);
  DataVerify verifier;
  verifier.OnHttpResponse(std::make_shared<http_client::_HttpResponse>(
      http_client::_HttpResponse{.contentLength = std::ssize(list), .status = 200, .data = body}));

  const std::string id = placed(specOf("a"));
  EXPECT_EQ(finish(write(id, 0, 2 * kPiece, &verifier)), kWritten);
  // Covers pieces 1 and 2. The bad sum of piece 2 refuses the entire write, with no callback.
  EXPECT_EQ(write(id, kPiece, 2 * kPiece, &verifier), ResBufferMgr::kVerifyFailed);
  EXPECT_EQ(counter(GlobalStat::kPieceCheckFailures), 1U);
  // Half a piece has no sum to compare with, so it is accepted even where the listed sum is wrong.
  EXPECT_EQ(finish(write(id, 2 * kPiece, kPiece / 2, &verifier)), kWritten);
}

TEST_F(ResBufferMgrTest, ACancelledRequestIsNeverHeardOfAgain) {
  const std::string id = placed(specOf("a"));
  finish(write(id, 0, kMiB));
  std::set<uint64_t> cancelled;
  onWorkThread(id, [&] {
    cancelled = {write(id, kMiB, kPiece), read(0, 10), mgr_.checkFileComplete(id, recorder())};
    // The completeness check is counted with the writes, hence 2 beside the one read.
    EXPECT_EQ(std::pair(mgr_.getPendingWriteCount(), mgr_.getPendingReadCount()), std::pair(size_t{2}, size_t{1}));
    mgr_.cancelTasks(cancelled);
  });
  // This read would take four chunks of 262144 bytes. Cancelled from within its first callback, it
  // must not be called a second time.
  const uint64_t givenUp = mgr_.readData("res", 0, kMiB, [&](uint64_t request, std::string_view data, IoCode code) {
    mgr_.cancelTasks({request});
    record(request, data.size(), code);
  });

  // Queued last, this read shows that everything before it has been dealt with.
  EXPECT_TRUE(canRead(0, 10));
  for (const uint64_t request : cancelled) EXPECT_EQ(callsOf(request), Calls{});
  EXPECT_EQ(callsOf(givenUp).size(), 1U);
  // The cancelled write did not reach the window.
  EXPECT_EQ(mgr_.getDownloadedSize(id), kMiB);
}

TEST_F(ResBufferMgrTest, DestructionServesWhatCameBeforeItAndDropsTheRest) {
  const std::string id = placed(specOf("a"));
  finish(write(id, 0, kPiece));
  uint64_t before = 0;
  std::vector<uint64_t> after;
  onWorkThread(id, [&] {
    before = write(id, kPiece, kPiece);
    mgr_.destroyResBuf(id);
    const auto tryAgain = [&](uint64_t request, bool complete, IoCode code) {
      // By the time a dropped request hears of it, the buffer is gone and new writes are refused
      // at once.
      EXPECT_EQ(write(id, 0, kPiece), ResBufferMgr::kNoBuffer);
      record(request, complete, code);
    };
    // Requests posted after destroyResBuf still get an id, because the destruction itself is
    // waiting in the queue.
    after = {write(id, 0, kPiece), read(0, 10), mgr_.checkFileComplete(id, tryAgain)};
  });
  EXPECT_EQ(finish(before), kWritten);
  for (const uint64_t request : after) EXPECT_EQ(finish(request), (Calls{{0, IoCode::kDropped}}));
  // The path is free again, and a new buffer makes its file anew.
  EXPECT_TRUE(platform::pathExists(placed(specOf("a"))));
}

TEST_F(ResBufferMgrTest, ReportsWindowsThatAreCompleteOrLongEnough) {
  using vex_vp2p::p2p::P2pResRecord;
  set(ConfigKey::kMinCacheLenKiB, 320);
  set(ConfigKey::kResBufferMinReportBytes, 10 * kPiece);
  const std::string complete = placed(specOf("a"), 5 * kGiB);
  const std::string begun = placed(specOf("b"), kGiB);
  const std::string nearlyDone = placed(specOf("c"), 2 * kGiB);
  const std::string headless = placed(specOf("d"), 3 * kGiB);
  // Each window has ten pieces, which is also the least length to report. Not reported are the one
  // whose first and last pieces are written and the one that lacks its first piece.
  write(complete, 5 * kGiB, 10 * kPiece);
  write(begun, kGiB, 2 * kPiece);
  write(begun, kGiB + 4 * kPiece, 2 * kPiece);
  write(nearlyDone, 2 * kGiB, kPiece);
  write(nearlyDone, 2 * kGiB + 9 * kPiece, kPiece);
  finish(write(headless, 3 * kGiB + kPiece, kPiece));

  std::vector<P2pResRecord> stats;
  ASSERT_EQ(mgr_.collectResBufStats(stats), 2U);
  // The complete window's end is one past its last byte, the other's is the last byte itself.
  // Piece 2 is the first one missing in the second window, so its bitmap covers the 7 pieces from
  // 3 to 9; pieces 4 and 5 are bits 1 and 2, 0x06.
  P2pResRecord expected[] = {{"res", 77, 5 * kGiB, 5 * kGiB + 10 * kPiece, kSize, 1, kPiece, 0, 0, ""},
                             {"res", 77, kGiB, kGiB + 10 * kPiece - 1, kSize, 0, kPiece, 7, 2, "\x06"}};
  std::vector<vex_vp2p::p2p::P2pPeerRecord> ranges;
  ASSERT_EQ(mgr_.collectResBufRanges(ranges), 2U);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(P2pResRecord::fields(stats[i]), P2pResRecord::fields(expected[i]));
    EXPECT_EQ(std::pair(ranges[i].start, ranges[i].end), std::pair(expected[i].start, expected[i].end));
  }
}

TEST_F(ResBufferMgrTest, ServesSeveralThreadsAndEndsWithWorkQueued) {
  set(ConfigKey::kMinCacheLenKiB, 1024);
  std::vector<std::jthread> threads;
  for (uint64_t n = 0; n < 4; ++n) {
    // n is copied because the loop changes it while the threads run.
    threads.emplace_back([this, n] {
      const std::string id = placed(specOf(std::to_string(n)), n * kGiB);
      mgr_.setResbufConfigCacheSize(static_cast<uint32_t>(2048 + n * 32));
      for (uint64_t offset = n * kGiB; offset < n * kGiB + 8 * kPiece; offset += kPiece) {
        EXPECT_EQ(finish(write(id, offset, kPiece)), kWritten);
        EXPECT_TRUE(canRead(offset, kPiece));
      }
      if (n % 2 == 0) mgr_.destroyResBuf(id);
      // What becomes of these writes is left open: the buffer may be gone or going. The threads
      // join at the end of the test, and the manager is then destroyed with whatever is still
      // queued.
      for (int more = 0; more < 8; ++more) write(id, n * kGiB, 8 * kPiece);
    });
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
