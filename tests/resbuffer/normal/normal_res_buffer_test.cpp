/*
 * Checks how the pieces of a download are laid out, stored, resumed and finally renamed, with real
 * files in a temporary directory. A test usually lets leave write the data and index files of a
 * broken-off download, may damage them, and has reopen build a buffer over the same info_. Storing
 * the missing pieces completes the buffer, and RenameFileInComplete then gives the data its final
 * name and removes the index. One buffer hands its progress to the next through those files alone,
 * so what lies on disk decides what a resume finds.
 */
#include "resbuffer/normal/normal_res_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "resbuffer/partial_download.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kSize = 100000;  // Three pieces and 1696 bytes.

class NormalResBufferTest : public testing::Test {
 protected:
  // The emplace destroys the buffer held so far, so a reference from an earlier call must not be
  // used after another reopen. A result that is not ok is still expected not to be fatal.
  NormalResBuffer& reopen(bool resume, bool expectOk = true) {
    const ResBufferResult result = buffer_.emplace(info_).initResBuffer(resume);
    EXPECT_EQ(result.ok(), expectOk);
    EXPECT_FALSE(result.fatal);
    return *buffer_;
  }
  void leave(const std::vector<uint32_t>& pieces) { leavePartialDownload(info_, "file", kSize, pieces); }
  // Decodes the index, lets change alter it and encodes it again, so that the damage sits in the
  // chosen fields while the rest of the record stays well formed.
  void rewriteIndex(const std::function<void(NormalResIndexInfo&)>& change) {
    std::string bytes = test::readFile(info_.index_temp_path);
    NormalResIndexInfo record;
    byteWire::Unpack unpack(bytes);
    record.unmarshal(unpack);
    change(record);
    byteWire::marshalToString(record, bytes);
    test::writeFile(info_.index_temp_path, bytes);
  }
  std::set<std::string> files() const {
    const auto names = platform::listDirectory(info_.dir_path).value();
    return {names.begin(), names.end()};
  }

  // The path in info_ is built from dir_, so dir_ has to be declared before it.
  test::TempDir dir_;
  const NormalResInfo info_{"id", "http://origin/file", dir_ / "new/folder/file"};
  const std::set<std::string> temporary_files_ = {"file.aettd", "file.idx.aetdi"};
  std::optional<NormalResBuffer> buffer_;
};

TEST(PieceGeometry, OnlyTheLastPieceAndPacketAreShort) {
  // Pieces 0 to 2 end at 3 * 32768 = 98304, which leaves 1696 bytes for piece 3: packet 96 with
  // 1024 bytes and packet 97 with 672. Piece 4 does not exist and has length 0.
  const PieceGeometry file{kSize, kPiece, 4};
  EXPECT_EQ(std::vector({file.pieceLength(2), file.pieceLength(3), file.pieceLength(4)}),
            std::vector({kPiece, 1696U, 0U}));
  EXPECT_EQ(std::vector({file.packetLength(96), file.packetLength(97), file.packetsOfPiece(3)}),
            std::vector({1024U, 672U, 2U}));
  EXPECT_EQ(file.firstPacketOfPiece(3), 96U);
  EXPECT_EQ(file.firstPacketOfPiece(4), 98U);
  EXPECT_EQ(std::pair(file.pieceOfPacket(97), file.positionInPiece(97)), std::pair(3U, 1U));
  // When the size divides evenly, the last piece is a full one; a bare remainder would give 0.
  EXPECT_EQ((PieceGeometry{65536, kPiece, 2}.pieceLength(1)), kPiece);
}

TEST_F(NormalResBufferTest, StoresOutOfOrderAcrossAResumeAndRenames) {
  leave({3, 1});
  EXPECT_EQ(files(), temporary_files_);

  NormalResBuffer& buffer = reopen(/*resume=*/true);
  EXPECT_EQ(buffer.downloadedSize(), kPiece + 1696);
  EXPECT_TRUE(buffer.checkResInfoSdk2Tracker(kSize, kPiece));
  for (const uint32_t missing : {0U, 2U}) {
    EXPECT_FALSE(buffer.isComplete());
    // A run stops at a piece already held, so although 100 pieces are asked for, 0 and 2 each come
    // alone between the stored 1 and 3.
    ASSERT_EQ(buffer.getNextRange(100), (ResBitmap::Run{missing, 1}));
    storePiece(buffer, "file", missing);
  }
  EXPECT_TRUE(buffer.isComplete());
  EXPECT_EQ(buffer.getNextRange(100), std::nullopt);

  ASSERT_TRUE(buffer.RenameFileInComplete().ok());
  EXPECT_EQ(files(), std::set<std::string>{"file"});
  EXPECT_TRUE(test::readFile(info_.data_path) == testnet::Content("file").bytes(0, kSize));
}

TEST_F(NormalResBufferTest, TheFileGetsItsNameOnlyOnceItsDataIsOnDisk) {
  leave({0, 1, 2});
  NormalResBuffer& buffer = reopen(/*resume=*/true);
  platform::DiskCallLog log;
  storePiece(buffer, "file", 3);
  // With this marker first in the expected list, storing the last piece may cause no logged disk
  // call; the sync belongs to the rename.
  log.add("stored");
  // canonical fails for a path that does not exist, so it is asked before the rename takes the
  // temporary name away.
  const std::string data = std::filesystem::canonical(info_.data_temp_path);
  ASSERT_TRUE(buffer.RenameFileInComplete().ok());
  // The index goes last: without the new name, it is what a resume needs.
  EXPECT_EQ(log.calls(), (std::vector<std::string>{
                             "stored", "sync " + data, "rename " + info_.data_temp_path + " " + info_.data_path,
                             "sync directory " + info_.dir_path, "remove " + info_.index_temp_path}));
}

TEST_F(NormalResBufferTest, StartsInSomeTenthAndCoversEveryPieceOnce) {
  std::set<uint32_t> starts;
  for (int round = 0; round < 30; ++round) {
    NormalResBuffer& buffer = reopen(/*resume=*/false);
    // A hundred pieces of one byte each, so downloadedSize is also the number of pieces stored.
    ASSERT_TRUE(buffer.updateResBuffer({100, 1, 100}).ok());
    starts.insert(buffer.initOffset());
    EXPECT_EQ(buffer.initOffset() % 10, 0U);
    while (const auto run = buffer.getNextRange(7)) {
      // From a start of 90, ten stored pieces reach the end of the file and the next run begins at
      // (90 + 10) % 100 = 0.
      EXPECT_EQ(run->start, (buffer.initOffset() + buffer.downloadedSize()) % 100);
      for (uint32_t n = 0; n < run->count; ++n) storePiece(buffer, "file", run->start + n);
    }
    EXPECT_EQ(buffer.progressPercent(), 100U);
  }
  EXPECT_GT(starts.size(), 1U);
}

TEST_F(NormalResBufferTest, ReadsAndWritesBeyondFourGiB) {
  constexpr uint32_t kLast = 5 * 32768;
  // The last piece begins at 5 GiB. Without the 64-bit factor the product would wrap in 32 bits.
  constexpr uint64_t kOffset = uint64_t{kLast} * kPiece;
  leavePartialDownload(info_, "file", kOffset + 10, {kLast});
  NormalResBuffer& buffer = reopen(/*resume=*/true);
  EXPECT_EQ(buffer.downloadedSize(), 10U);
  std::string bytes(10, '\0');
  ASSERT_TRUE(buffer.GetData(bytes, kOffset));
  EXPECT_TRUE(testnet::Content("file").matches(kOffset, bytes));
  // One byte further on, only 9 of the 10 bytes asked for exist.
  EXPECT_FALSE(buffer.GetData(bytes, kOffset + 1)) << "a short read";
}

TEST_F(NormalResBufferTest, AnEmptyFileIsCompleteAndAnAbsurdOneRefused) {
  // With pieces of 32768 bytes, 2^46 bytes make 2^31 pieces and 2^47 make 2^32, which 32 bits hold
  // as 0. Rounding UINT64_MAX up to a whole piece wraps as well.
  for (const uint64_t size : {uint64_t{1} << 46, uint64_t{1} << 47, UINT64_MAX}) {
    EXPECT_TRUE(reopen(/*resume=*/false).updateResBuffer(size).fatal);
  }
  EXPECT_EQ(buffer_->PutData("x", 0).code, 1U);
  ASSERT_TRUE(buffer_->updateResBuffer(0).ok());
  EXPECT_TRUE(buffer_->isComplete());
  EXPECT_EQ(buffer_->downloadedSize(), 0U);
}

TEST_F(NormalResBufferTest, StartsAfreshFromFilesThatCannotBeTrusted) {
  const auto inIndex = [this](auto change) { return [=, this] { rewriteIndex(change); }; };
  const auto dataSize = [this](uint64_t size) {
    return [=, this] { std::filesystem::resize_file(info_.data_temp_path, size); };
  };
  // A missing file or the index of another resource is an ordinary fresh start and reported as ok.
  // A broken record or a data file of the wrong size gives an error, though not a fatal one.
  const struct {
    const char* what;
    std::function<void()> damage;
    bool ok = false;
  } cases[] = {
      {"no index", [&] { platform::removeFile(info_.index_temp_path); }, true},
      {"no data", [&] { platform::removeFile(info_.data_temp_path); }, true},
      {"another resource", inIndex([](auto& index) { index.resid = "other"; }), true},
      {"empty index", [&] { test::writeFile(info_.index_temp_path, ""); }},
      {"wrong tail", inIndex([](auto& index) { index.tail = 0; })},
      {"no pieces", inIndex([](auto& index) { index.pieceCnt = 0, index.bitmap = ""; })},
      {"nothing at all", inIndex([](auto& index) { index.fileSize = index.pieceCnt = 0, index.bitmap = ""; })},
      {"piece size 0", inIndex([](auto& index) { index.pieceSize = 0; })},
      {"too few pieces", inIndex([](auto& index) { index.pieceCnt = 3; })},
      {"long bitmap", inIndex([](auto& index) { index.bitmap.push_back('\0'); })},
      {"bit beyond the count", inIndex([](auto& index) { index.bitmap = "\x15"; })},
      {"truncated data", dataSize(3 * kPiece - 1)},
      {"data beyond the file's end", dataSize(kSize + 1)},
  };
  // For example, bitmap 0x15 sets bits 0, 2 and 4 where four pieces allow only 0 to 3, and data
  // cut to 3 * kPiece - 1 lacks the last byte of piece 2, which the index lists as stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    leave({0, 2});
    c.damage();
    NormalResBuffer& buffer = reopen(/*resume=*/true, c.ok);
    EXPECT_FALSE(buffer.isInited());
    EXPECT_TRUE(files().empty());

    // The fresh download must not write its index to the deleted file.
    ASSERT_TRUE(buffer.updateResBuffer(kSize).ok());
    storePiece(buffer, "file", 1);
    EXPECT_EQ(reopen(/*resume=*/true).downloadedSize(), kPiece);
  }
}

TEST_F(NormalResBufferTest, AFreshStartDeletesEveryFileOfThePath) {
  leave({});
  test::writeFile(info_.data_path, "old");
  EXPECT_TRUE(reopen(/*resume=*/true).isInited()) << "an index without a bitmap is sound";
  EXPECT_EQ(files(), temporary_files_);
  test::writeFile(info_.index_path, "old");
  EXPECT_FALSE(reopen(/*resume=*/false).isInited());
  EXPECT_TRUE(files().empty());
}

TEST_F(NormalResBufferTest, AShortWriteIsFatal) {
  leave({0});
  // Piece 1 starts at 32768 and the limit lies 100 bytes further, so only the beginning of the
  // write fits. The result's code carries errno in its low bits.
  const FullDisk full(kPiece + 100);
  const ResBufferResult result = reopen(/*resume=*/true).PutData(std::string(kPiece, 'x'), kPiece);
  EXPECT_TRUE(result.fatal);
  EXPECT_EQ(result.code, 0x50000U | EFBIG);
}

TEST_F(NormalResBufferTest, ADeletedDataFileIsNotMadeAgainWithHoles) {
  leave({0, 1, 2});
  NormalResBuffer& buffer = reopen(/*resume=*/true);
  platform::removeFile(info_.data_temp_path);
  // Were the path opened anew for this write, a fresh file would hold piece 3 behind a hole where
  // pieces 0 to 2 belong, and the rename would publish it.
  storePiece(buffer, "file", 3);
  EXPECT_EQ(buffer.RenameFileInComplete().code, 0x50000U | ENOENT);
  EXPECT_FALSE(platform::pathExists(info_.data_path));
}

TEST_F(NormalResBufferTest, APathNeedsNoDirectoryButMustNotLeadThroughAFile) {
  EXPECT_EQ(NormalResInfo("id", "url", "/name").dir_path, "/");
  EXPECT_TRUE(NormalResBuffer({"id", "url", "/no-such-download"}).initResBuffer(/*resume=*/true).ok());

  const auto before = std::filesystem::current_path();
  // Relative paths resolve against the working directory, which belongs to the whole process and
  // is therefore put back before the checks.
  std::filesystem::current_path(dir_.path());
  leavePartialDownload({"id", "url", "name"}, "file", kSize, {0});
  leavePartialDownload({"id", "url", "folder/name"}, "file", kSize, {0});
  std::filesystem::current_path(before);
  EXPECT_TRUE(platform::pathExists(dir_ / "name.aettd") && platform::pathExists(dir_ / "folder/name.aettd"));

  EXPECT_TRUE(NormalResBuffer({"id", "url", dir_ / "name.aettd/x"}).initResBuffer(/*resume=*/false).fatal);
}

TEST_F(NormalResBufferTest, ChecksPieceHashesOnlyAgainstAList) {
  NormalResBuffer buffer(info_);
  EXPECT_TRUE(buffer.checkPieceHash(9, ""));
  // Without a list any hash passes, even for piece 9. With one, an empty entry matches nothing,
  // not even an empty hash, and a piece past the list's end fails.
  buffer.setPieceHashes({"a", ""});
  EXPECT_TRUE(buffer.checkPieceHash(0, "a"));
  EXPECT_FALSE(buffer.checkPieceHash(0, "b") || buffer.checkPieceHash(1, "") || buffer.checkPieceHash(2, "a"));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
