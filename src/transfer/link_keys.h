#pragma once

#include "engine/state/config_key.h"

namespace kelt_pcdn::p2plib {

// Every limit of a link has one configuration key for edge nodes and one for client peers.
struct LinkKeys {
  using Key = main_access::ConfigKey;

  Key requestResendMs;
  Key rspTimeoutMs;
  Key handOverTimeoutMs;
  Key deadlineMs;
  Key packetTimeoutMs;
  Key ackIntervalMs;
  Key maxAcksPerPiece;
  Key pieceAckPeriodMs;
  Key pieceAckMinPeriodMs;
  Key pieceAckMaxPeriodMs;
  Key tailAckDelayMs;
  Key removeRangeCopies;
};

inline constexpr LinkKeys kEdgeLinkKeys = {
    .requestResendMs = LinkKeys::Key::kEdgeRangeReqResendMs,
    .rspTimeoutMs = LinkKeys::Key::kEdgeRangeRspTimeoutMs,
    .handOverTimeoutMs = LinkKeys::Key::kEdgeHandOverTimeoutMs,
    .deadlineMs = LinkKeys::Key::kEdgeTransferDeadlineMs,
    .packetTimeoutMs = LinkKeys::Key::kEdgePacketTimeoutMs,
    .ackIntervalMs = LinkKeys::Key::kEdgeAckIntervalMs,
    .maxAcksPerPiece = LinkKeys::Key::kEdgeMaxAcksPerPiece,
    .pieceAckPeriodMs = LinkKeys::Key::kEdgePieceAckPeriodMs,
    .pieceAckMinPeriodMs = LinkKeys::Key::kEdgePieceAckMinPeriodMs,
    .pieceAckMaxPeriodMs = LinkKeys::Key::kEdgePieceAckMaxPeriodMs,
    .tailAckDelayMs = LinkKeys::Key::kEdgeTailAckDelayMs,
    .removeRangeCopies = LinkKeys::Key::kEdgeRemoveRangeCopies,
};

inline constexpr LinkKeys kClientLinkKeys = {
    .requestResendMs = LinkKeys::Key::kClientRangeReqResendMs,
    .rspTimeoutMs = LinkKeys::Key::kClientRangeRspTimeoutMs,
    .handOverTimeoutMs = LinkKeys::Key::kClientHandOverTimeoutMs,
    .deadlineMs = LinkKeys::Key::kClientTransferDeadlineMs,
    .packetTimeoutMs = LinkKeys::Key::kClientPacketTimeoutMs,
    .ackIntervalMs = LinkKeys::Key::kClientAckIntervalMs,
    .maxAcksPerPiece = LinkKeys::Key::kClientMaxAcksPerPiece,
    .pieceAckPeriodMs = LinkKeys::Key::kClientPieceAckPeriodMs,
    .pieceAckMinPeriodMs = LinkKeys::Key::kClientPieceAckMinPeriodMs,
    .pieceAckMaxPeriodMs = LinkKeys::Key::kClientPieceAckMaxPeriodMs,
    .tailAckDelayMs = LinkKeys::Key::kClientTailAckDelayMs,
    .removeRangeCopies = LinkKeys::Key::kClientRemoveRangeCopies,
};

}  // namespace kelt_pcdn::p2plib
