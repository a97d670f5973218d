#include "protocol/base_msg.h"

#include <gtest/gtest.h>

#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/stats_messages.h"
#include "protocol/messages/transfer_messages.h"
#include "protocol/wire_bytes.h"

namespace vex_vp2p {
namespace {

using test::frameOf;
using test::hex;

bool liesIn(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(BaseMsg, SaysWhyAFrameDoesNotDecodeAndTouchesNoField) {
  const std::pair<std::string, CodecResult> cases[] = {
      {frameOf(4404, std::string(497, '\x01')), CodecResult::kTooLong},
      {std::string(40, '\x01'), CodecResult::kNotAFrame},
      {"", CodecResult::kNotAFrame},
      {frameOf(4403, std::string(40, '\x01')), CodecResult::kWrongCommand},
      {frameOf(4404), CodecResult::kFieldMissing},
  };
  for (const auto& [packet, expected] : cases) {
    PeerPingRsp message;
    message.fromPeerId = 7;
    EXPECT_EQ(message.decode(packet), expected);
    EXPECT_EQ(message.fromPeerId, 7U);
  }
}

TEST(BaseMsg, TheKeysOfAParsedPackageDoNotCountAgainstTheCapacity) {
  EasyPackage package(1024);
  PeerPingRsp message;
  ASSERT_TRUE(package.parse(test::scrambled(frameOf(4404, std::string(496, '\x01')))));
  EXPECT_EQ(message.decodePackage(package), CodecResult::kOk);
  EXPECT_EQ(message.length(), 512U);

  ASSERT_TRUE(package.parse(frameOf(4404, std::string(497, '\x01'))));
  EXPECT_EQ(message.decodePackage(package), CodecResult::kTooLong);
}

TEST(BaseMsg, ARequiredFieldThatDoesNotFitLeavesNothingToSend) {
  PeerDataAckMsg ack;
  ASSERT_EQ(ack.encode(), CodecResult::kOk);
  ack.pieces.resize(100);
  EXPECT_EQ(ack.encode(), CodecResult::kTooLong);
  EXPECT_FALSE(ack.scramble());
  EXPECT_EQ(ack.length(), 0U);
  EXPECT_EQ(ack.toWire(true), "");

  PeerPingReq2 ping;
  ping.resourceRanges.resize(100);
  EXPECT_EQ(ping.encode(), CodecResult::kTooLong) << "only the receiver is lenient about the list";
}

TEST(BaseMsg, AnOptionalFieldThatDoesNotFitEndsTheFrame) {
  PeerRangeReq request;
  request.fileName = std::string(500, 'f');
  request.appId = 0x77;
  EXPECT_FALSE(request.fits());
  EXPECT_EQ(request.toWire(false),
            frameOf(4409, hex("01 0000000000000000 00000000 00000000 00000001 00 00000000 00000000")));

  BrixKeyStatReq report;
  const size_t emptyLength = report.toWire(false).size();
  report.record = {{"a", "fits"}, {"b", std::string(9000, 'x')}};
  EXPECT_EQ(report.toWire(false).size(), emptyLength - 8) << "neither half a map nor the number after it";
}

TEST(BaseMsg, WireSizeTellsWhatFits) {
  BrixKeyStatReq report;
  const size_t emptySize = report.wireSize();
  const size_t room = (report.capacity() - emptySize) / BrixKeyStatReq::kCounterSize;
  for (uint32_t key = 0; key < room; ++key) report.counters[key] = 1;
  EXPECT_TRUE(report.fits());
  EXPECT_EQ(report.wireSize(), report.toWire(false).size());

  report.counters[UINT32_MAX] = 1;
  EXPECT_FALSE(report.fits());
  for (uint32_t key = 0; key < 2999; ++key) report.counters[key] = 1;
  EXPECT_EQ(report.wireSize(), emptySize + 3000 * BrixKeyStatReq::kCounterSize);
}

TEST(BaseMsg, OnlySomeFamiliesSendTheHeaderWord) {
  const auto wordAfterTheTrip = [](auto sent) {
    decltype(sent) received;
    sent.headerWord = 7;
    EXPECT_EQ(received.decode(sent.toWire(true)), CodecResult::kOk);
    return received.headerWord;
  };
  EXPECT_EQ(wordAfterTheTrip(PeerLoginReq()), 7U);
  EXPECT_EQ(wordAfterTheTrip(PtlCmdNatTypeReq()), 7U);
  EXPECT_EQ(wordAfterTheTrip(StunPingReq()), 0U);
  EXPECT_EQ(wordAfterTheTrip(PeerPingRsp2()), 0U);
}

TEST(BaseMsg, ACopyOutlivesTheMessageItWasMadeFrom) {
  const std::string frame = frameOf(1404, hex("00000000 00000001 00 0001 04030201 00000001 1770"));
  auto received = std::make_unique<TrackerQueryRsp>();
  ASSERT_EQ(received->decode(frame), CodecResult::kOk);
  TrackerQueryRsp copy = *received;
  received.reset();
  EXPECT_EQ(copy.decode(copy.bytes()), CodecResult::kOk);
  EXPECT_EQ(copy.toWire(false), frame) << "decoding again replaces a list";
}

TEST(BaseMsg, ADataPacketIsSentFromOneBufferAndDecodedInPlace) {
  const std::string payload(1024, 'p');
  PeerPacketData sent;
  sent.resId = "0123456789012345678901234567890123456789";
  sent.payload = payload;
  const char* buffer = sent.toWire(true).data();
  sent.offset = 1024;
  EXPECT_EQ(sent.toWire(true).data(), buffer);

  EasyPackage package(2048);
  PeerPacketData received;
  ASSERT_TRUE(package.parse(sent.bytes()));
  ASSERT_EQ(received.decodePackage(package), CodecResult::kOk);
  EXPECT_EQ(received.offset, 1024U);
  EXPECT_EQ(received.payload, payload);
  EXPECT_TRUE(liesIn(received.payload, package.bytes()));
  EXPECT_TRUE(liesIn(received.resId, package.bytes()));
  EXPECT_EQ(received.bytes(), "");
}

}  // namespace
}  // namespace vex_vp2p
