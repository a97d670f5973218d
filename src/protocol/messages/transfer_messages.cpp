#include "protocol/messages/transfer_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void PeerRangeReq::fields(FieldCodec& io) {
  io.required(leadByte, fromPeerId, p2pTaskId, taskId, resId, ranges, idList);
  io.optional(fileName, appId, host, edgeFlag);
}

const char* rangeResultName(RangeResult result) {
  switch (result) {
    case RangeResult::kAccept: return "SR_ACCEPT";
    case RangeResult::kNoEnoughBw: return "SR_NO_ENOUGH_BW";
    case RangeResult::kNoRequireFile: return "SR_NO_REQUIRE_FILE";
    case RangeResult::kNoRequireData: return "SR_NO_REQUIRE_DATA";
    case RangeResult::kSysBadStatus: return "SR_SYS_BAD_STATUS";
    case RangeResult::kRateLimit: return "SR_RATE_LIMIT";
  }
  return "unknow";
}

void PeerRangeRsp::fields(FieldCodec& io) { io.required(leadByte, fromPeerId, p2pTaskId, taskId, resId, result); }

void PeerPacketData::fields(FieldCodec& io) {
  io.required(fromPeerId, taskId, p2pTaskId, resId, offset, flags, number1, payload);
}

void PeerPacketDataV2::fields(FieldCodec& io) { io.required(p2pTaskId, offset, flags, number1, payload); }

void PeerDataAckMsg::fields(FieldCodec& io) {
  io.required(fromPeerId, taskId, p2pTaskId, resId, pieces);
  io.optional(appId, extraText);
}

void PeerRemoveRange::fields(FieldCodec& io) {
  io.required(leadByte, fromPeerId, p2pTaskId, taskId, resId);
  io.optional(appId, extraText);
}

}  // namespace vex_vp2p
