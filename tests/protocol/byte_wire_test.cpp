#include <gtest/gtest.h>

#include "protocol/byte_wire/marshallable.h"
#include "protocol/wire_bytes.h"

namespace kelt_pcdn::byteWire {
namespace {

using test::hex;

struct Record : Marshallable {
  void marshal(Pack& pack) const override { (pack << tiny << small << medium << large << name).push_varstr32(blob); }
  void unmarshal(Unpack& unpack) override {
    blob = (unpack >> tiny >> small >> medium >> large >> name).pop_varstr32();
  }

  uint8_t tiny = 0;
  uint16_t small = 0;
  uint32_t medium = 0;
  uint64_t large = 0;
  std::string name;
  std::string blob;
};

TEST(ByteWire, RecordsAreLittleEndian) {
  const std::string stored = hex("f1 02f1 040302f1 08070605040302f1 0200 4142 01000000 00");
  Record record;
  Unpack unpack(stored);
  record.unmarshal(unpack);
  EXPECT_FALSE(unpack.hasError());
  EXPECT_EQ(std::tie(record.tiny, record.small, record.medium, record.large, record.name, record.blob),
            std::tuple(0xf1, 0xf102, 0xf1020304, 0xf102030405060708, "AB", std::string(1, '\0')));

  std::string written;
  EXPECT_TRUE(marshalToString(record, written));
  EXPECT_EQ(written, stored);

  record.name.assign(65536, 'x');
  EXPECT_FALSE(marshalToString(record, written));
  EXPECT_EQ(written.substr(15), hex("0000 01000000 00"));
}

TEST(ByteWire, AShortIntegerConsumesNothingAndAShortTextTheRest) {
  Unpack number("\x01\x02\x03");
  EXPECT_EQ(number.pop_uint32(), 0U);
  EXPECT_EQ(number.pop_uint16(), 0x0201);
  EXPECT_TRUE(number.hasError());

  const std::string cut = hex("ffffffff 4142");
  Unpack text(cut);
  EXPECT_EQ(text.pop_varstr32(), "AB");
  EXPECT_TRUE(text.hasError());
}

TEST(ByteWire, TheBufferGrowsInBlocksUpToItsLimit) {
  const size_t blocksBefore = BlockBuffer::currentTotalBlocks();
  {
    BlockBuffer buffer;
    Pack(buffer).append("head");
    Pack pack(buffer, 4092);
    EXPECT_EQ(buffer.blocks(), 1U);
    pack.append("x");
    EXPECT_EQ(pack.bytes(), "x");
    EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), "head" + std::string(4092, '\0') + "x");
    EXPECT_EQ(BlockBuffer::currentTotalBlocks(), blocksBefore + 2);

    for (const size_t tooMuch : {(size_t{256} << 20) - 4096, SIZE_MAX}) EXPECT_TRUE(Pack(buffer, tooMuch).hasError());
    EXPECT_EQ(buffer.size(), 4097U);
  }
  EXPECT_EQ(BlockBuffer::currentTotalBlocks(), blocksBefore);
  EXPECT_GE(BlockBuffer::peakTotalBlocks(), blocksBefore + 2);
}

}  // namespace
}  // namespace kelt_pcdn::byteWire
