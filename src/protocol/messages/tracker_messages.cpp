#include "protocol/messages/tracker_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void TrackerLoginReq::fields(FieldCodec& io) {
  io.setLowBitIf(setFlagBit, flag);
  io.required(identity, devType, netType, pcdnSwitch, isp, province, uuid, flag);
  io.optional(extraNumber);
}

void TrackerLoginRsp::fields(FieldCodec& io) { io.required(result, message); }

void PeerHeartBeatReq::fields(FieldCodec& io) {
  io.required(identity, devType, netType, pcdnSwitch, sendStamp, localIp, localPort, natIp, natPort, natType, stunIp,
              stunPort, extra1, extra2);
  io.optional(extra3, extra4, extra5, extra6);
}

void PeerHeartBeatRsp::fields(FieldCodec& io) { io.required(result, message, echoedStamp); }

void PeerExitReq::fields(FieldCodec& io) { io.required(identity); }

void ConfigControlReq::fields(FieldCodec& io) { io.required(sdkVersion, appId, peerId, flag, configs); }

}  // namespace vex_vp2p

namespace kelt::pcdn {

void PeerListQueryReqV2::fields(vex_vp2p::FieldCodec& io) {
  io.required(identity, isp, province, natType, querySeq, key, rangeStart, rangeEnd, need, exclude);
  io.optional(extInfo, extraText);
}

void PeerListQueryRspV2::fields(vex_vp2p::FieldCodec& io) {
  io.required(result, message, queryInterval, querySeq, key, resId, fileSize, peers);
  io.optional(extInfo);
}

}  // namespace kelt::pcdn
