// The layout of every message, against bytes written by hand. The test network shares the engine's codecs, so nothing
// else would notice a field in the wrong place.
#include <gtest/gtest.h>

#include "protocol/messages/dormant_messages.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/stats_messages.h"
#include "protocol/messages/tracker_messages.h"
#include "protocol/messages/transfer_messages.h"
#include "protocol/wire_bytes.h"

namespace vex_vp2p {
namespace {

using namespace kelt::pcdn;
using test::frameOf;
using test::hex;

constexpr uint64_t kAlice = 0xa1a2a3a4a5a6a7a8;  // a5a6a7a8 a1a2a3a4
constexpr uint64_t kBob = 0xb1b2b3b4b5b6b7b8;    // b5b6b7b8 b1b2b3b4
constexpr Ipv4 kLan = 0x0100000a;                // 10.0.0.1
constexpr Ipv4 kWan = 0x04030201;                // 1.2.3.4
constexpr Ipv4 kStun = 0x08070605;               // 5.6.7.8

const PeerIdent kIdent{0x11, 0x22, kAlice, "T"};
const std::string kIdentHex = "00000011 00000022 a5a6a7a8 a1a2a3a4 00000002 5400 ";
const std::string kAddressesHex = "0100000a 1770 04030201 1771 ";
const std::string kResultHex = "fffffc12 00000003 6e6f00 ";

void setAddresses(auto& m) {
  m.localIp = kLan;
  m.localPort = 6000;
  m.natIp = kWan;
  m.natPort = 6001;
}

void setResult(auto& m) {
  m.result = -1006;
  m.message = "no";
}

void setTransferIds(auto& m) {
  m.fromPeerId = kAlice;
  m.p2pTaskId = 0x22;
  m.taskId = 0x11;
  m.resId = "R";
}

void setPing(auto& m) {
  m.fromPeerId = kAlice;
  m.sendStamp = 1;
  m.totalSentPkt = 2;
  m.wanUploadUsableSubstreamNum = 3;
  m.lanUploadUsableSubstreamNum = 4;
}

void setPingReply(auto& m) {
  m.fromPeerId = kBob;
  m.echoedStamp = 1;
  m.sent = 2;
  m.received = 3;
}

void setPacket(auto& m) {
  m.offset = 0x100000400;
  m.flags = kResentFlag;
  m.number1 = 9;
  m.payload = std::string_view("\0\x03\xff", 3);
}

void setTail(auto& m) {
  m.appId = 0x77;
  m.extraText = "X";
}

// `payload` is the frame between head and end byte; a bar in it marks where the required fields end. Checks that the
// filled message encodes to it, that it decodes to the same, and what becomes of it when cut after any byte.
void expectLayout(BaseMsg& filled, BaseMsg& blank, uint16_t command, size_t capacity, const std::string& payloadHex) {
  SCOPED_TRACE(command);
  const std::string payload = hex(payloadHex);
  const std::string frame = frameOf(command, payload);
  EXPECT_EQ(filled.capacity(), capacity);
  EXPECT_EQ(filled.toWire(false), frame);

  ASSERT_EQ(blank.decode(test::scrambled(frame)), CodecResult::kOk);
  EXPECT_EQ(blank.toWire(false), frame);

  const size_t required = hex(payloadHex.substr(0, payloadHex.find('|'))).size();
  for (size_t size = 0; size < payload.size(); ++size) {
    EXPECT_EQ(blank.decode(frameOf(command, payload.substr(0, size))),
              size < required ? CodecResult::kFieldMissing : CodecResult::kOk)
        << "cut after " << size;
  }
}

template <class Msg, class Fill>
void expectLayout(uint16_t command, size_t capacity, const std::string& payloadHex, Fill fill) {
  Msg filled;
  Msg blank;
  fill(filled);
  expectLayout(filled, blank, command, capacity, payloadHex);
}

TEST(Messages, LoginServer) {
  expectLayout<PeerLoginReq>(
      1401, 512, "00000011 00000022 a5a6a7a8 a1a2a3a4 05 00000002 4100 00000002 4200 07 | 00000009 00000002 5800",
      [](auto& m) {
        m.sdkVersion = 0x11;
        m.appId = 0x22;
        m.peerId = kAlice;
        m.devType = 5;
        m.deviceText1 = "A";
        m.deviceText2 = "B";
        m.flag = 6;
        m.setFlagBit = true;
        m.extraNumber = 9;
        m.extraText = "X";
      });
  expectLayout<PeerLoginRsp>(1402, 8192,
                             kResultHex +
                                 "00000002 5400 01 02"
                                 "0002 0100000a 00000003 0001 0002 1770 04030201 00000000"
                                 "0001 08070605 00000001 0003 | 0000",
                             [](auto& m) {
                               setResult(m);
                               m.token = "T";
                               m.isp = 1;
                               m.province = 2;
                               m.trackers = {{kLan, {1, 2, 6000}}, {kWan, {}}};
                               m.stunServers = {{kStun, {3}}};
                             });
  const auto setQuery = [](auto& m) {
    m.identity = kIdent;
    m.devType = 5;
    m.idList = {7};
    m.extraNumber = 9;
  };
  expectLayout<TrackerQueryReq>(1403, 512, kIdentHex + "05 00000001 00000007 01 | 00000009", [&](auto& m) {
    setQuery(m);
    m.setFlagBit = true;
  });
  expectLayout<TrackerQueryRsp>(1404, 8192, kResultHex + "0001 04030201 00000001 1770", [](auto& m) {
    setResult(m);
    m.trackers = {{kWan, {6000}}};
  });
  expectLayout<StunQueryReq>(1405, 512, kIdentHex + "05 00000001 00000007 | 00000009", setQuery);
  expectLayout<StunQueryRsp>(1406, 8192, kResultHex + "0001 08070605 00000001 1770", [](auto& m) {
    setResult(m);
    m.stunServers = {{kStun, {6000}}};
  });
}

TEST(Messages, Tracker) {
  const auto setState = [](auto& m) {
    m.identity = kIdent;
    m.devType = 5;
    m.netType = 2;
    m.pcdnSwitch = 1;
  };
  expectLayout<TrackerLoginReq>(2401, 1024, kIdentHex + "05 02 01 0003 0004 00000002 5500 01 | 00000009", [&](auto& m) {
    setState(m);
    m.isp = 3;
    m.province = 4;
    m.uuid = "U";
    m.setFlagBit = true;
    m.extraNumber = 9;
  });
  expectLayout<TrackerLoginRsp>(2402, 512, kResultHex, [](auto& m) { setResult(m); });
  expectLayout<PeerHeartBeatReq>(
      2403, 1024, kIdentHex + "05 02 01 00000033" + kAddressesHex + "07 08070605 1772 0001 0002 | 03 04 05 00000006",
      [&](auto& m) {
        setState(m);
        m.sendStamp = 0x33;
        setAddresses(m);
        m.natType = 7;
        m.stunIp = kStun;
        m.stunPort = 6002;
        std::tie(m.extra1, m.extra2, m.extra3, m.extra4, m.extra5, m.extra6) = std::tuple(1, 2, 3, 4, 5, 6);
      });
  expectLayout<PeerHeartBeatRsp>(2404, 512, kResultHex + "00000033", [](auto& m) {
    setResult(m);
    m.echoedStamp = 0x33;
  });
  expectLayout<PeerExitReq>(2409, 512, kIdentHex, [](auto& m) { m.identity = kIdent; });
  expectLayout<ConfigControlReq>(
      2410, 8192, "00000011 00000022 a5a6a7a8 a1a2a3a4 05 00000002 00000001 ffffffff 000001fc 00000000", [](auto& m) {
        m.sdkVersion = 0x11;
        m.appId = 0x22;
        m.peerId = kAlice;
        m.flag = 5;
        m.configs = {{508, 0}, {1, UINT32_MAX}};
      });
}

TEST(Messages, PeerListQuery) {
  const std::string request = kIdentHex +
                              "0003 0004 07 2a 00000002 4b00 00000400 00000000 ffffffff ffffffff 00000014"
                              "00000002 a5a6a7a8 a1a2a3a4 b5b6b7b8 b1b2b3b4"
                              "| 00000001 00000005 7479706500 00000002 3100  00000002 5800";
  const auto setRequest = [](PeerListQueryReqV2& m) {
    m.identity = kIdent;
    m.isp = 3;
    m.province = 4;
    m.natType = 7;
    m.querySeq = 42;
    m.key = "K";
    m.rangeStart = 1024;
    m.need = 20;
    m.exclude = {kBob, kAlice};
    m.extInfo = {{"type", "1"}};
    m.extraText = "X";
  };
  expectLayout<PeerListQueryReqV2>(2422, 8192, request, setRequest);
  expectLayout<PeerListQueryReqV2Short>(2424, 8192, request, setRequest);

  const std::string record = "00000001 00000002 b5b6b7b8 b1b2b3b4 03" + kAddressesHex +
                             "07 08070605 1772 0008 0002 00000001 00000000 00000000 000003ff 00000000"
                             "00000001 00000005 6e61743600 00000002 3600";
  const std::string answer = kResultHex + "00002710 2a 00000002 4b00 00000002 5200 40000000 00000001 0002" + record +
                             record + "| 00000001 00000002 4100 00000002 4200";
  const auto setAnswer = [](PeerListQueryRspV2& m) {
    PeerRecordV2 peer{.version = 1,
                      .value2 = 2,
                      .peerId = kBob,
                      .devType = 3,
                      .natType = 7,
                      .stunIp = kStun,
                      .stunPort = 6002,
                      .wanSubstreamNum = 8,
                      .flags = 2,
                      .ranges = {{0, 1023}},
                      .extInfo = {{"nat6", "6"}}};
    setAddresses(peer);
    setResult(m);
    m.queryInterval = 10000;
    m.querySeq = 42;
    m.key = "K";
    m.resId = "R";
    m.fileSize = uint64_t{5} << 30;
    m.peers = {peer, peer};
    m.extInfo = {{"A", "B"}};
  };
  expectLayout<PeerListQueryRspV2>(2423, 8192, answer, setAnswer);
  expectLayout<PeerListQueryRspV2Short>(2425, 8192, answer, setAnswer);
}

TEST(Messages, StatisticsServer) {
  expectLayout<BrixKeyStatReq>(2411, 8192,
                               "a5a6a7a8 a1a2a3a4 00000002 5400 00000022 00000011 01 02 03 04 05"
                               "00000002 5300 00000006 00000002 4b00 00000001 00010003 00000002"
                               "| 00000001 00000002 4e00 00000007 00000002 3100 00000002 3200"
                               "00000001 00000002 4100 00000002 4200 00000008",
                               [](auto& m) {
                                 m.peerId = kAlice;
                                 m.reportTag = "T";
                                 m.billId = 0x22;
                                 m.sdkVersion = 0x11;
                                 std::tie(m.devType, m.netType, m.isp, m.province, m.natType) =
                                     std::tuple(1, 2, 3, 4, 5);
                                 m.streamName = "S";
                                 m.configValue = 6;
                                 m.reportKind = "K";
                                 m.counters = {{0x10003, 2}};
                                 m.namedCounters = {{"N", 7}};
                                 m.text1 = "1";
                                 m.text2 = "2";
                                 m.record = {{"A", "B"}};
                                 m.number1 = 8;
                               });
  expectLayout<BrixKeyStatRsp>(2412, 8192, kResultHex, [](auto& m) { setResult(m); });
}

TEST(Messages, NatServers) {
  expectLayout<StunPingReq>(3401, 512, "a5a6a7a8 a1a2a3a4 00000033", [](auto& m) {
    m.peerId = kAlice;
    m.sendStamp = 0x33;
  });
  expectLayout<StunPingRsp>(3402, 512, kResultHex + "0100000a 1770 00000033", [](auto& m) {
    setResult(m);
    m.natIp = kLan;
    m.natPort = 6000;
    m.echoedStamp = 0x33;
  });
  expectLayout<PtlCmdICallSomeOneReq>(3403, 512, "a5a6a7a8 a1a2a3a4 0100000a 1770 b5b6b7b8 b1b2b3b4 04030201 1771 1772",
                                      [](auto& m) {
                                        m.fromPeerId = kAlice;
                                        m.localIp = kLan;
                                        m.localPort = 6000;
                                        m.toPeerId = kBob;
                                        m.peerNatIp = kWan;
                                        m.peerNatPort = 6001;
                                        m.peerServerPort = 6002;
                                      });
  expectLayout<PtlCmdICallSomeOneRsp>(3404, 512, kResultHex + "a5a6a7a8 a1a2a3a4 b5b6b7b8 b1b2b3b4", [](auto& m) {
    setResult(m);
    m.firstPeerId = kAlice;
    m.calledPeerId = kBob;
  });
  expectLayout<PtlCmdSomeOneCallYou>(3405, 512, "b5b6b7b8 b1b2b3b4" + kAddressesHex, [](auto& m) {
    m.peerId = kBob;
    setAddresses(m);
  });
  expectLayout<PtlCmdNatTypeReq>(8401, 512, "| 02 00000022 a5a6a7a8 a1a2a3a4 0100000a 1770 08070605 1772", [](auto& m) {
    m.cmd = 2;
    m.appId = 0x22;
    m.peerId = kAlice;
    m.address1 = kLan;
    m.port1 = 6000;
    m.stunIp2 = kStun;
    m.port2 = 6002;
  });
  expectLayout<PtlCmdNatTypeRsp>(8402, 512, "02 04030201 1771", [](auto& m) {
    m.cmd = 2;
    m.natIp = kWan;
    m.natPort = 6001;
  });
}

TEST(Messages, PunchPingAndLeave) {
  const auto setPunch = [](auto& m) {
    m.fromPeerId = kAlice;
    m.toPeerId = kBob;
    setTail(m);
    m.senderNodeType = 1;
  };
  expectLayout<PtlPunchNodeReq>(
      4401, 512, "01 a5a6a7a8 a1a2a3a4" + kAddressesHex + "b5b6b7b8 b1b2b3b4 | 00000077 00000002 5800 01",
      [&](auto& m) {
        setPunch(m);
        setAddresses(m);
      });
  expectLayout<PtlPunchNodeRsp>(4402, 512, "01 a5a6a7a8 a1a2a3a4 b5b6b7b8 b1b2b3b4 05 | 00000077 00000002 5800 01",
                                [&](auto& m) {
                                  setPunch(m);
                                  m.isPermit = 5;
                                });
  expectLayout<PeerPingReq>(4403, 512, "a5a6a7a8 a1a2a3a4 00000001 00000002 0003 0004 | 00000077 00000002 5800",
                            [](auto& m) {
                              setPing(m);
                              setTail(m);
                            });
  expectLayout<PeerPingRsp>(4404, 512, "b5b6b7b8 b1b2b3b4 00000001 00000002 00000003 | 00000077 00000009 00000002 5800",
                            [](auto& m) {
                              setPingReply(m);
                              setTail(m);
                              m.extraNumber = 9;
                            });
  expectLayout<PeerPingReq2>(
      4456, 1024,
      "a5a6a7a8 a1a2a3a4 00000001 00000002 09 03 04 | 00000001 00000002 5200 00000005 00000000 00000006 00000000",
      [](auto& m) {
        setPing(m);
        m.byte1 = 9;
        m.resourceRanges = {{"R", 5, 6}};
      });
  expectLayout<PeerPingRsp2>(4457, 512, "b5b6b7b8 b1b2b3b4 00000001 00000002 00000003",
                             [](auto& m) { setPingReply(m); });
  expectLayout<PeerLeaveNetwork>(4412, 512, "a5a6a7a8 a1a2a3a4 04 | 00000077 00000002 5800", [](auto& m) {
    m.fromPeerId = kAlice;
    m.reason = 4;
    setTail(m);
  });
}

TEST(Messages, Transfer) {
  const std::string p2pTaskFirst = "01 a5a6a7a8 a1a2a3a4 00000022 00000011 00000002 5200 ";
  const std::string taskFirst = "a5a6a7a8 a1a2a3a4 00000011 00000022 00000002 5200 ";
  const std::string packet = "00000400 00000001 01 00000009 00000004 0003ff 00";

  expectLayout<PeerRangeReq>(4409, 512,
                             p2pTaskFirst +
                                 "00000001 00008000 00000000 0000ffff 00000000 00000001 00000007"
                                 "| 00000002 4600 00000077 00000002 4800 0001",
                             [](auto& m) {
                               setTransferIds(m);
                               m.ranges = {{32768, 65535}};
                               m.idList = {7};
                               m.fileName = "F";
                               m.appId = 0x77;
                               m.host = "H";
                               m.edgeFlag = 1;
                             });
  expectLayout<PeerRangeRsp>(4410, 512, p2pTaskFirst + "05", [](auto& m) {
    setTransferIds(m);
    m.result = RangeResult::kRateLimit;
  });
  expectLayout<PeerPacketData>(4407, 2048, taskFirst + packet, [](auto& m) {
    setTransferIds(m);
    setPacket(m);
  });
  expectLayout<PeerPacketDataV2>(4418, 2048, "00000022" + packet, [](auto& m) {
    m.p2pTaskId = 0x22;
    setPacket(m);
  });
  expectLayout<PeerDataAckMsg>(4408, 512, taskFirst + "0002 0000 1f fffffffe 0040 02 00000003 | 00000077 00000002 5800",
                               [](auto& m) {
                                 setTransferIds(m);
                                 m.pieces = {{0, 31, 0xfffffffe}, {64, 2, 3}};
                                 setTail(m);
                               });
  expectLayout<PeerRemoveRange>(4411, 512, p2pTaskFirst + "| 00000077 00000002 5800", [](auto& m) {
    setTransferIds(m);
    setTail(m);
  });
}

// A file name too long for the frame is cut where it splits neither a character nor a %-escape, so that the fields
// after it arrive; a host too long for any file name goes instead.
TEST(Messages, ARangeRequestCutsWhatIsTooLongForItsFrame) {
  const std::string head =
      hex("01 a5a6a7a8 a1a2a3a4 00000022 00000011 00000002 5200 00000001 00000000 00000000 00000063 00000000 00000000");
  const std::string appId = hex("00000077");
  const std::string host = hex("00000002 4800");
  const std::string f(430, 'f');
  const struct {
    const char* name;
    std::string fileName;
    std::string host;
    std::string sent;  // From the file name to the edge flag.
    bool cut;
  } cases[] = {
      {"fits", f + "ff", "H", hex("000001b1") + f + "ff" + hex("00") + appId + host, false},
      {"a byte too long", f + "fff", "H", hex("000001b1") + f + "ff" + hex("00") + appId + host, true},
      {"a character at the cut", f + "f\xe4\xb8\xad", "H", hex("000001b0") + f + "f" + hex("00") + appId + host, true},
      {"an escape at the cut", f + "%E4%B8%AD", "H", hex("000001af") + f + hex("00") + appId + host, true},
      {"bytes that are no text", std::string(440, '\x89'), "H",
       hex("000001b1") + std::string(432, '\x89') + hex("00") + appId + host, true},
      {"a host too long for any file name", "F", std::string(500, 'h'),
       hex("00000002 4600") + appId + hex("00000001 00"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRangeReq request;
    setTransferIds(request);
    request.ranges = {{0, 99}};
    request.fileName = c.fileName;
    request.appId = 0x77;
    request.host = c.host;
    request.edgeFlag = 1;
    EXPECT_EQ(request.fitTail(), c.cut);
    EXPECT_EQ(request.toWire(false), frameOf(4409, head + c.sent + hex("0001")));
  }
}

TEST(Messages, RangeResultsAreLoggedByTheirNames) {
  EXPECT_STREQ(rangeResultName(RangeResult::kAccept), "SR_ACCEPT");
  EXPECT_STREQ(rangeResultName(RangeResult::kRateLimit), "SR_RATE_LIMIT");
  EXPECT_STREQ(rangeResultName(RangeResult{7}), "unknow") << "a value from a newer peer";
}

TEST(Messages, DormantCommands) {
  expectLayout<dormant::Msg2416>(2416, 8192, kResultHex + "0001 04030201 1770", [](auto& m) {
    m.required = {-1006, "no", {{kWan, 6000}}};
  });
  expectLayout<PeerConfigReqV2>(
      2426, 8192, kIdentHex + "00000001 0002 0003 04 05 06 | 00000001 00000007 ffffffff 00000000", [](auto& m) {
        m.required = {kIdent, 1, 2, 3, 4, 5, 6};
        std::get<0>(m.optional) = {{7, -1}};
      });
  expectLayout<dormant::Msg4452>(4452, 8192,
                                 "| 00000002 5200 00000001 00000000 00000002 03 00000004 00000005 00000006 00000007 08"
                                 "00000002 4142 0009 0a 00000001 43 0b 0c",
                                 [](auto& m) {
                                   m.values = {"R", 1, 2, 3, 4, 5, 6, 7, 8, {"AB"}, 9, 10, {"C"}, 11, 12};
                                   EXPECT_TRUE(m.flag());
                                 });
}

}  // namespace
}  // namespace vex_vp2p
