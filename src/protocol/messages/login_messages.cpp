#include "protocol/messages/login_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void PeerLoginReq::fields(FieldCodec& io) {
  io.setLowBitIf(setFlagBit, flag);
  io.required(sdkVersion, appId, peerId, devType, deviceText1, deviceText2, flag);
  io.optional(extraNumber, extraText);
}

void PeerLoginRsp::fields(FieldCodec& io) {
  io.required(result, message, token, isp, province, trackers, stunServers);
  io.optional(thirdList);
}

void TrackerQueryReq::fields(FieldCodec& io) {
  io.setLowBitIf(setFlagBit, flag);
  io.required(identity, devType, idList, flag);
  io.optional(extraNumber);
}

void TrackerQueryRsp::fields(FieldCodec& io) { io.required(result, message, trackers); }

void StunQueryReq::fields(FieldCodec& io) {
  io.required(identity, devType, idList);
  io.optional(extraNumber);
}

void StunQueryRsp::fields(FieldCodec& io) { io.required(result, message, stunServers); }

}  // namespace vex_vp2p
