#include "protocol/messages/stats_messages.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {

void BrixKeyStatReq::fields(FieldCodec& io) {
  io.required(peerId, reportTag, billId, sdkVersion, devType, netType, isp, province, natType, streamName, configValue,
              reportKind, counters);
  io.optional(namedCounters, text1, text2, record, number1);
}

void BrixKeyStatRsp::fields(FieldCodec& io) { io.required(result, message); }

}  // namespace vex_vp2p
