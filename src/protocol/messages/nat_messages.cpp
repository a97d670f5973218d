#include "protocol/messages/nat_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void StunPingReq::fields(FieldCodec& io) { io.required(peerId, sendStamp); }

void StunPingRsp::fields(FieldCodec& io) { io.required(result, message, natIp, natPort, echoedStamp); }

void PtlCmdICallSomeOneReq::fields(FieldCodec& io) {
  io.required(fromPeerId, localIp, localPort, toPeerId, peerNatIp, peerNatPort, peerServerPort);
}

void PtlCmdICallSomeOneRsp::fields(FieldCodec& io) { io.required(result, message, firstPeerId, calledPeerId); }

void PtlCmdSomeOneCallYou::fields(FieldCodec& io) { io.required(peerId, localIp, localPort, natIp, natPort); }

void PtlCmdNatTypeReq::fields(FieldCodec& io) { io.lenient(cmd, appId, peerId, address1, port1, stunIp2, port2); }

void PtlCmdNatTypeRsp::fields(FieldCodec& io) { io.required(cmd, natIp, natPort); }

}  // namespace vex_vp2p
