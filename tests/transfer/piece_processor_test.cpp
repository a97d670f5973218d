/*
 * Feeds packets through a LinkRig and compares the runs handed over with the requested range.
 * Packets lie on a grid counted from the start of the range and gather until a completed piece, a
 * packet count or elapsed time releases them, adjacent ones joined into one run. Packet numbers
 * passed to receive are an inclusive span.
 */
#include "transfer/piece_processor.h"

#include <gtest/gtest.h>

#include "transfer/link_rig.h"

namespace test {
namespace {

using kelt_pcdn::main_access::ConfigKey;
using Spans = std::vector<std::pair<uint64_t, uint32_t>>;  // From the start of the range; length.

// Runs stay in hand-over order, so back() is the latest one.
Spans spansOf(const LinkRig& rig) {
  Spans spans;
  for (const auto& run : rig.runs.all) spans.emplace_back(run.offset - rig.req.rangeBegin, run.data->length());
  return spans;
}

TEST(PieceProcessor, RefusesWhatIsOffTheGridOrOfAnotherLength) {
  constexpr uint64_t kBegin = 5000;
  constexpr uint64_t kLastPacket = kBegin + 33 * kPacketSize;
  // The last two offsets guard against narrowing: a byte distance of 2^32, or the packet number
  // 2^37 that 2^47 gives, becomes 0 in 32 bits and would pass for the first packet.
  const std::pair<uint64_t, size_t> packets[] = {{kBegin + 1, 1024},
                                                 {kBegin, 1023},
                                                 {kBegin, 1025},
                                                 {kBegin, 0},
                                                 {kBegin - 1024, 1024},
                                                 {kLastPacket, 1024},
                                                 {kLastPacket, 99},
                                                 {kLastPacket + 100, 0},
                                                 {UINT64_MAX, 1024},
                                                 {kLastPacket + 1024, 100},
                                                 {kBegin + (1ULL << 32), 1024},
                                                 {kBegin + (1ULL << 47), 1024}};
  LinkRig rig(requestFor(kBegin, 33 * kPacketSize + 100));
  rig.init();
  for (const auto& [offset, size] : packets) rig.deliver(offset, std::string(size, 'x'), rig.req.peerAddr);
  EXPECT_EQ(rig.counter(P2pStat::kPacketsRefused), std::size(packets));

  // Enough bytes for the range, from half its packets.
  for (uint32_t seq = 0; seq < 18; ++seq)
    rig.deliver(kBegin + seq * kPacketSize, std::string(1900, 'x'), rig.req.peerAddr);
  // 18 * 1900 = 34200 exceeds the 33892 bytes of the range, so a finish judged by bytes received
  // would show here.
  EXPECT_TRUE(rig.results.empty());

  rig.receive(0, 33);
  EXPECT_TRUE(rig.runs.areExactly(rig.req));
  EXPECT_EQ(rig.results.size(), 1U);
}

TEST(PieceProcessor, HandsOverOnACompletePieceOrThirtyTwoPacketsOrAfterTheInterval) {
  LinkRig rig(requestFor(12345, 100000));
  rig.init();
  rig.answer();
  rig.receive(3);
  rig.receive(0, 1);
  rig.pass(90);  // Across the wrap of the stamps.
  EXPECT_EQ(spansOf(rig), Spans{});
  rig.pass(30);
  // The missing packet 2 splits the data. The first run carries the whole message count, so
  // summing over runs counts nothing twice.
  ASSERT_EQ(spansOf(rig), (Spans{{0, 2048}, {3072, 1024}}));
  EXPECT_EQ(rig.runs.all[0].msgCount, 4U);
  EXPECT_EQ(rig.runs.all[1].msgCount, 0U);

  // These 31 packets complete neither piece; packet 51 makes 32.
  rig.receive(20, 50);
  EXPECT_EQ(rig.runs.all.size(), 2U);
  rig.receive(51);
  EXPECT_EQ(spansOf(rig).back(), (Spans::value_type{20 * 1024, 32 * 1024}));  // One run over two pieces.

  // Packet 97 holds the last 100000 - 97 * 1024 = 672 bytes. Packet 96 completes the final piece,
  // and packet 95 of the piece before leaves in the same run.
  rig.receive(97);
  rig.receive(95, 96);
  EXPECT_EQ(spansOf(rig).back(), (Spans::value_type{95 * 1024, 1024 + 1696}));

  rig.receive(0, 97);
  EXPECT_TRUE(rig.runs.areExactly(rig.req));
}

TEST(PieceProcessor, CountsDuplicatesOfOpenAndOfCompletePieces) {
  LinkRig rig(requestFor(0, 2 * kPieceSize));
  rig.init();
  rig.receive(0, 32);
  // Packet 31 falls in complete piece 0, packet 32 in open piece 1. Repeating both twice gives 4 *
  // 1024 duplicate bytes, half of them marked resent.
  rig.receive(31, 32);
  rig.receive(31, 32, /*resent=*/true);
  EXPECT_EQ(rig.counter(P2pStat::kDuplicateBytes), 4096U);
  EXPECT_EQ(rig.counter(P2pStat::kDuplicateResentBytes), 2048U);
  EXPECT_EQ(rig.link->pieceProcessor().GetPieceRemainSize(1), kPieceSize - 1024);
  EXPECT_EQ(rig.link->pieceProcessor().GetFirstMissingPkt(1), 1U);
}

TEST(PieceProcessor, APushedBatchSizeDoesNotSizeTheBuffers) {
  for (const int32_t batch : {0, INT32_MAX, -1}) {
    LinkRig rig(requestFor(0, 40000));
    rig.keys.SetConfig(ConfigKey::kHandOverPackets, batch);
    rig.init();
    rig.receive(32);
    rig.receive(0, 39);
    EXPECT_TRUE(rig.runs.areExactly(rig.req));
    // Memory reserved from the batch size would show as capacity beyond the length.
    for (const auto& run : rig.runs.all) EXPECT_EQ(run.data->capacity(), run.data->length());
  }
}

TEST(PieceProcessor, PacketsScatteredOverPiecesAreHandedOverWhateverThePushedKeys) {
  constexpr uint32_t kPieces = 1024;
  LinkRig rig(requestFor(0, 2 * kPieces * kPieceSize));
  rig.keys.SetConfig(ConfigKey::kHandOverPackets, INT32_MAX);
  rig.keys.SetConfig(ConfigKey::kHandOverIntervalMs, INT32_MAX);
  rig.init();
  // One packet per piece completes no piece and leaves no two packets adjacent. With both pushed
  // limits at their maximum, the 1024th packet still forces a hand-over, as 1024 separate runs.
  for (uint32_t piece = 0; piece < kPieces - 1; ++piece) rig.receive(piece * kPacketsPerPiece + 1);
  EXPECT_EQ(rig.runs.all.size(), 0U);
  rig.receive((kPieces - 1) * kPacketsPerPiece + 1);
  EXPECT_EQ(rig.runs.all.size(), kPieces);
  EXPECT_TRUE(rig.runs.areSound(rig.req));
}

}  // namespace
}  // namespace test
