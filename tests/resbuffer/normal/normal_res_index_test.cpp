/*
 * Pins the byte layout of the index file and the way it is updated. The fixture builds expected
 * records from hex, and the tests compare them with the file after create and updateBitmapPiece,
 * or feed whole, torn and stale-tailed records to load and parseFile. An index keeps its record in
 * memory, so a later update can repair a file that an earlier write left incomplete.
 */
#include "resbuffer/normal/normal_res_index.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"
#include "resbuffer/partial_download.h"
#include "support/log_capture.h"

namespace kelt_pcdn::main_access {
namespace {

class NormalResIndexTest : public testing::Test {
 protected:
  // Resource "ab", of 0x100000005 bytes in 13 pieces of 32768.
  static std::string recordWith(const std::string& bitmapHex) {
    // Numbers are little-endian, and bitmapHex brings its own four-byte length. The 13 pieces do
    // not fit the file size; parsing accepts that.
    return test::hex("00 02000000 6162 0500000001000000 00800000 0D000000 " + bitmapHex + " 01FFF0F0");
  }
  ResBufferResult create() { return index_.create(path_, "ab", 0x100000005, 32768, 13); }
  bool parses(const std::string& bytes) {
    test::writeFile(path_, bytes);
    return index_.load(path_).ok() && index_.parseFile();
  }

  test::TempDir dir_;
  const std::string path_ = dir_ / "index";
  NormalResIndex index_;
};

TEST_F(NormalResIndexTest, WritesTheLayoutAndThenOnlyTheByteThatChanged) {
  ASSERT_TRUE(create().ok());
  EXPECT_EQ(test::readFile(path_), recordWith("00000000"));
  // The first bitmap makes the record longer, so all of it is written. hex is used because a
  // literal such as "\x01\x00" would end at its zero byte when turned into a string.
  index_.updateBitmapPiece(test::hex("0100"), 0);
  EXPECT_EQ(test::readFile(path_), recordWith("02000000 0100"));

  test::writeFile(path_, recordWith("02000000 EE00"));  // A whole rewrite would undo this.
  // Piece 12 is bit 4 of byte 1, hence 0x10. The EE planted in byte 0 has to survive.
  index_.updateBitmapPiece(test::hex("0110"), 12);
  EXPECT_EQ(test::readFile(path_), recordWith("02000000 EE10"));
}

TEST_F(NormalResIndexTest, ReadsAndUpdatesARecordThatStaleBytesFollow) {
  ASSERT_TRUE(parses(recordWith("02000000 0110") + "stale"));
  const NormalResIndexInfo& info = index_.info();
  EXPECT_EQ(std::tie(info.resid, info.fileSize, info.pieceSize, info.pieceCnt, info.bitmap),
            std::make_tuple("ab", uint64_t{0x100000005}, 32768U, 13U, "\x01\x10"));
  index_.updateBitmapPiece("\x03\x10", 1);
  EXPECT_EQ(test::readFile(path_), recordWith("02000000 0310") + "stale");
}

TEST_F(NormalResIndexTest, RefusesATornRecordAndCanWriteAGoodOneOverIt) {
  const std::string record = recordWith("02000000 0110");
  // A cut at any length, 0 included, must be noticed.
  for (size_t length = 0; length < record.size(); ++length) EXPECT_FALSE(parses(record.substr(0, length))) << length;
  EXPECT_FALSE(parses(recordWith("FFFFFFFF 0110")));
  // Thirteen pieces need two bitmap bytes, so a length of 1 is wrong even though the bytes are
  // there.
  EXPECT_FALSE(parses(recordWith("01000000 0110")));
  ASSERT_TRUE(create().ok());
  EXPECT_TRUE(index_.parseFile());
}

TEST_F(NormalResIndexTest, AShortWriteFailsAndTheNextUpdateMakesUpForIt) {
  {
    // The record without a bitmap takes 31 bytes, so a limit of 20 tears it inside the piece
    // count. The update that follows runs under the same limit.
    const FullDisk full(20);
    const ResBufferResult result = create();
    EXPECT_EQ(std::tie(result.fatal, result.code, result.message), std::make_tuple(true, 1U, "flush file failed"));
    index_.updateBitmapPiece(test::hex("0100"), 0);
  }
  // Writing just byte 1 here would leave the torn head in place, so the whole record has to go out
  // again.
  index_.updateBitmapPiece(test::hex("0110"), 12);
  EXPECT_EQ(test::readFile(path_), recordWith("02000000 0110"));
}

TEST_F(NormalResIndexTest, AFileThatCannotBeOpenedIsFatal) {
  for (const ResBufferResult& result : {index_.load(path_), index_.create(dir_ / "none/index", "ab", 1, 1, 1)}) {
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.code, 0x50000U | ENOENT);
  }
}

TEST_F(NormalResIndexTest, PrintsEveryTwentySecondsFromTheFirstCall) {
  ASSERT_TRUE(parses(recordWith("02000000 0110")));
  const test::LogCapture capture(LogLevel::kDebug);
  // The first call at 1000 only starts the interval. The line is due at 21000 and again at 41000,
  // which the loop no longer reaches.
  for (uint32_t now = 1000; now < 41000; now += 1000) index_.printPeriodically(now);
  const std::string log = capture.finish();
  const char* const line = "[NormalResIndex] idx info cnt 2 2 (0,12)";
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line), log.rfind(line));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
