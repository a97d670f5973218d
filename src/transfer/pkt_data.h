#pragma once

#include <cstdint>
#include <string_view>

#include "transfer/geometry.h"

namespace kelt_pcdn::p2plib {

// One received data packet. Until PieceProcessor::CheckDataPara has passed it, its position is
// only the sender's claim, and may be anything.
struct PktData {
  uint64_t pieceId() const { return position / kPieceSize; }
  uint32_t pktId() const { return static_cast<uint32_t>(position % kPieceSize / kPacketSize); }
  uint64_t seq() const { return position / kPacketSize; }

  uint32_t p2pTaskId = 0;
  uint64_t position = 0;  // From the start of the range; an offset before it wraps to beyond its end.
  bool resent = false;
  std::string_view data;  // Borrowed from the datagram.
  size_t msgLen = 0;      // Of the whole message.
};

}  // namespace kelt_pcdn::p2plib
