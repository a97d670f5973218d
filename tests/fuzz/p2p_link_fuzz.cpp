// Plays a peer that may send anything at any time. Whatever it does, the link hands over no misplaced byte and none
// twice, ends exactly once, and succeeds only with the whole range.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "transfer/link_rig.h"

namespace {

using namespace test;
using kelt_pcdn::main_access::ConfigKey;

void require(bool holds) {
  if (!holds) std::abort();
}

// The bytes are the right ones for the offset that the packet claims, so a misplaced one shows. Only the peer itself
// knows them: a stranger's are wrong.
void sendAnyPacket(FuzzedDataProvider& input, LinkRig& rig) {
  const uint64_t onGrid = rig.req.rangeBegin + packetOffset(0, input.ConsumeIntegral<uint8_t>());
  const uint64_t offset = onGrid + (input.ConsumeBool() ? input.ConsumeIntegral<uint64_t>() : 0);
  const size_t size = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, 1900) : kPacketSize;
  const bool strangeAddress = input.ConsumeBool();
  const bool strangeId = input.ConsumeBool();
  const common::SockAddr from = strangeAddress ? common::SockAddr("127.0.0.3:4000") : rig.req.peerAddr;
  const std::string payload =
      testnet::Content(strangeAddress || strangeId ? "other" : rig.req.fileName).bytes(offset, size);
  if (strangeId || input.ConsumeBool()) {
    rig.deliverFull(rig.req.peerId + (strangeId ? 1 : 0), offset, payload, from);
  } else {
    rig.deliver(offset, payload, from, input.ConsumeBool());
  }
}

void takeStep(FuzzedDataProvider& input, LinkRig& rig) {
  const uint32_t lastSeq = rig.link->req().pktCnt - 1;
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: return sendAnyPacket(input, rig);
    case 1: {
      const auto first = input.ConsumeIntegralInRange<uint32_t>(0, lastSeq);
      return rig.receive(first, std::min(first + input.ConsumeIntegralInRange<uint32_t>(0, 40), lastSeq));
    }
    case 2: return rig.answer(static_cast<vex_vp2p::RangeResult>(input.ConsumeIntegralInRange<uint8_t>(0, 6)));
    case 3: return rig.pass(input.ConsumeIntegral<uint8_t>());
    default: {
      const ConfigKey key = input.PickValueInArray(
          {ConfigKey::kHandOverPackets, ConfigKey::kHandOverIntervalMs, ConfigKey::kEdgeAckIntervalMs,
           ConfigKey::kEdgePieceAckMaxPeriodMs, ConfigKey::kEdgeMaxAcksPerPiece, ConfigKey::kEdgeRemoveRangeCopies});
      rig.keys.SetConfig(key, input.ConsumeIntegral<int32_t>());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto length = input.ConsumeIntegralInRange<uint64_t>(1, 4 * kPieceSize);
  const P2PReq req = requestFor(input.ConsumeIntegralInRange<uint64_t>(0, UINT64_MAX - length), length);
  LinkRig rig(req, input.ConsumeIntegral<uint32_t>());
  rig.init();
  while (input.remaining_bytes() > 0 && rig.results.empty()) takeStep(input, rig);
  for (int tick = 0; tick <= 100 && rig.results.empty(); ++tick) rig.pass(30);  // To the deadline.

  const uint64_t handedOver = rig.runs.size();
  takeStep(input, rig);
  rig.pass(120);
  require(rig.results.size() == 1 && rig.runs.size() == handedOver);
  require(rig.runs.areSound(req));
  require((rig.results[0] == eP2PError::P2P_OK) == (handedOver == length));
  require(std::none_of(rig.frames.begin(), rig.frames.end(), [](const std::string& frame) { return frame.empty(); }));
  rig.report(rig.results[0]);
  return 0;
}
