/*
 * Pins the layout of the P2P index record and when it reaches the disk. create and setBitmap
 * change only the record in memory; flushFile writes it, and parseFile reads it back, refusing any
 * record that is cut short.
 */
#include "resbuffer/p2p/p2p_res_index.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

// Numbers are little-endian: 0x140000000 appears as 00000040 01000000. The two extra values have
// distinct bytes, so swapping them would show.
const std::string kRecord = test::hex(
    "00  02000000 6964  0807060504030201  0000004001000000  1817161514131211  00800000  0a000000  02000000 0502"
    "01fff0f0");

TEST(P2PResIndex, WritesItsLayoutAndOnlyWhenFlushed) {
  const test::TempDir dir;
  const std::string path = dir / "index";
  P2PResIndex index;
  ASSERT_TRUE(index.create(path, "id", 0x140000000, 0x0102030405060708, 0x1112131415161718, 32768, 10).ok());
  // No file exists yet and neither call makes one. The record given to create outlasts both
  // failures and the later load, and is what flushFile finally writes.
  EXPECT_FALSE(index.flushFile());
  EXPECT_EQ(index.load(path).code, 0x50000U | ENOENT);

  test::writeFile(path, "");
  ASSERT_TRUE(index.load(path).ok());
  index.setBitmap("\x05\x02");
  EXPECT_EQ(test::readFile(path), "");
  ASSERT_TRUE(index.flushFile());
  EXPECT_EQ(test::readFile(path), kRecord);
}

TEST(P2PResIndex, ReadsAWholeRecordAndNoPartOfOne) {
  const test::TempDir dir;
  const std::string path = dir / "index";
  test::writeFile(path, kRecord + "left by a longer record");
  P2PResIndex index;
  ASSERT_TRUE(index.load(path).ok() && index.parseFile());
  const P2PResIndexInfo& info = index.info();
  EXPECT_EQ(std::tie(info.resid, info.extra1, info.fileSize, info.extra2, info.pieceSize, info.pieceCnt, info.bitmap),
            std::make_tuple("id", 0x0102030405060708U, 0x140000000U, 0x1112131415161718U, 32768U, 10U, "\x05\x02"));

  for (size_t length = 0; length < kRecord.size(); ++length) {
    // parseFile runs again without another load, so it has to read the file's present content.
    test::writeFile(path, kRecord.substr(0, length));
    EXPECT_FALSE(index.parseFile()) << length;
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
