#include "protocol/messages/transfer_messages.h"

#include <algorithm>

#include "protocol/field_codec.h"

namespace vex_vp2p {
namespace {

// The longest start of `text`, at most `length` bytes, that ends neither inside a UTF-8 character nor inside a
// %-escape.
size_t cutPoint(std::string_view text, size_t length) {
  if (length >= text.size()) return text.size();
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) --length;
  if (length >= 1 && text[length - 1] == '%') return length - 1;
  if (length >= 2 && text[length - 2] == '%') return length - 2;
  return length;
}

}  // namespace

void PeerRangeReq::fields(FieldCodec& io) {
  io.required(leadByte, fromPeerId, p2pTaskId, taskId, resId, ranges, idList);
  io.optional(fileName, appId, host, edgeFlag);
}

bool PeerRangeReq::fitTail() {
  const size_t size = wireSize();
  if (size <= capacity()) return false;
  size_t excess = size - capacity();
  if (excess >= fileName.size()) {
    excess -= std::min(excess, host.size());
    host.clear();
  }
  fileName.resize(cutPoint(fileName, fileName.size() - std::min(excess, fileName.size())));
  return true;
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
