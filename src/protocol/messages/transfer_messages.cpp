#include "protocol/messages/transfer_messages.h"

#include <algorithm>

#include "protocol/field_codec.h"

namespace vex_vp2p {
namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }
bool isLead(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0xC0U; }

// The longest start of `text`, at most `length` bytes, that ends neither inside a UTF-8 character nor inside a
// %-escape. Bytes that are no UTF-8 are cut where they stand.
size_t cutPoint(std::string_view text, size_t length) {
  if (length >= text.size()) return text.size();
  size_t start = length;  // Of the character that would be cut in two.
  while (start > 0 && length - start < 3 && isContinuation(text[start])) --start;
  if (start < length && isLead(text[start])) length = start;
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
