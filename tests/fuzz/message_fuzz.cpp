// Any bytes as a packet, and as the fields of every message.
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/messages/dormant_messages.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/stats_messages.h"
#include "protocol/messages/tracker_messages.h"
#include "protocol/messages/transfer_messages.h"

namespace {

using namespace vex_vp2p;
using namespace vex_vp2p::dormant;
using namespace kelt::pcdn;

void decodeAndEncode(std::string_view packet, BaseMsg& message, BaseMsg& second) {
  message.decode(packet);

  // No byte to spare, so that a read past the frame is a read past the allocation.
  EasyPackage package(packet.size());
  if (!package.parse(packet)) return;
  package.setCmd(message.getCmd());
  if (message.decodePackage(package) != CodecResult::kOk || !message.fits()) return;

  // Whatever decodes can be sent on, and then arrives unchanged.
  EasyPackage forwarded(message.capacity());
  if (!forwarded.parse(message.toWire(true)) || second.decodePackage(forwarded) != CodecResult::kOk) std::abort();
  if (second.toWire(false) != forwarded.bytes()) std::abort();
}

template <class Msg>
void tryAs(std::string_view packet) {
  Msg message;
  Msg second;
  decodeAndEncode(packet, message, second);
}

template <class... Msgs>
void tryAsOneOf(size_t choice, std::string_view packet) {
  constexpr void (*kTries[])(std::string_view) = {tryAs<Msgs>...};
  kTries[choice % sizeof...(Msgs)](packet);
}

// A range request of any lengths, cut to fit, keeps everything after its file name but a host that could not fit, and
// the file name's start up to what a character or an escape needs.
void cutToFit(std::string_view bytes) {
  const size_t split = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) * bytes.size() / 256;
  PeerRangeReq request;
  request.resId = std::string(40, 'r');
  request.ranges = {{0, 99}};
  request.fileName = bytes.substr(0, split);
  request.appId = 7;
  request.host = bytes.substr(split);
  request.edgeFlag = 1;
  PeerRangeReq whole = request;
  if (request.fitTail() == whole.fits() || !request.fits()) std::abort();

  PeerRangeReq received;
  const std::string_view frame = request.toWire(false);
  if (received.decode(frame) != CodecResult::kOk) std::abort();
  if (received.appId != 7 || received.edgeFlag != 1 || !whole.fileName.starts_with(received.fileName)) std::abort();
  if (received.host != whole.host && !received.host.empty()) std::abort();
  if (received.fileName.size() < whole.fileName.size() && frame.size() + 5 < received.capacity()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tryAsOneOf<PeerLoginReq, PeerLoginRsp, TrackerQueryReq, TrackerQueryRsp, StunQueryReq, StunQueryRsp, TrackerLoginReq,
             TrackerLoginRsp, PeerHeartBeatReq, PeerHeartBeatRsp, PeerExitReq, ConfigControlReq, PeerListQueryReqV2,
             PeerListQueryRspV2, PeerListQueryReqV2Short, PeerListQueryRspV2Short, BrixKeyStatReq, BrixKeyStatRsp,
             StunPingReq, StunPingRsp, PtlCmdICallSomeOneReq, PtlCmdICallSomeOneRsp, PtlCmdSomeOneCallYou,
             PtlCmdNatTypeReq, PtlCmdNatTypeRsp, PtlPunchNodeReq, PtlPunchNodeRsp, PeerPingReq, PeerPingRsp,
             PeerPingReq2, PeerPingRsp2, PeerLeaveNetwork, PeerRangeReq, PeerRangeRsp, PeerPacketData, PeerPacketDataV2,
             PeerDataAckMsg, PeerRemoveRange, Msg1407, Msg1408, Msg1409, Msg1410, Msg2407, Msg2408, Msg2410, Msg2413,
             Msg2414, Msg2415, Msg2416, Msg2417, Msg2418, Msg2419, Msg2420, Msg2421, Msg2426, Msg2427, Msg4450, Msg4451,
             Msg4452, Msg4453, Msg4454, Msg4455, Msg10000, Msg10001, Msg10002, Msg10003, Msg10004>(
      data[0], {reinterpret_cast<const char*>(data) + 1, size - 1});
  cutToFit({reinterpret_cast<const char*>(data), size});
  return 0;
}
