#include "protocol/messages/peer_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void PtlPunchNodeReq::fields(FieldCodec& io) {
  io.required(leadByte, fromPeerId, localIp, localPort, natIp, natPort, toPeerId);
  io.optional(appId, extraText, senderNodeType);
}

void PtlPunchNodeRsp::fields(FieldCodec& io) {
  io.required(leadByte, fromPeerId, toPeerId, isPermit);
  io.optional(appId, extraText, senderNodeType);
}

void PeerPingReq::fields(FieldCodec& io) {
  io.required(fromPeerId, sendStamp, totalSentPkt, wanUploadUsableSubstreamNum, lanUploadUsableSubstreamNum);
  io.optional(appId, extraText);
}

void PeerPingRsp::fields(FieldCodec& io) {
  io.required(fromPeerId, echoedStamp, sent, received);
  io.optional(appId, extraNumber, extraText);
}

void PeerPingReq2::fields(FieldCodec& io) {
  io.required(fromPeerId, sendStamp, totalSentPkt, byte1, wanUploadUsableSubstreamNum, lanUploadUsableSubstreamNum);
  io.lenient(resourceRanges);
}

void PeerPingRsp2::fields(FieldCodec& io) { io.required(fromPeerId, echoedStamp, sent, received); }

void PeerLeaveNetwork::fields(FieldCodec& io) {
  io.required(fromPeerId, reason);
  io.optional(appId, extraText);
}

}  // namespace vex_vp2p
