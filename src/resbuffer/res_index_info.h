#pragma once

#include <cstdint>
#include <string>

#include "protocol/byte_wire/marshallable.h"

namespace kelt_pcdn::main_access {

/// The fields that the records of both index files have. Each record lays them out in its own way, but ends with the
/// bitmap and the tail.
struct ResIndexInfo : byteWire::Marshallable {
  static constexpr uint32_t kTail = 0xF0F0FF01;

  uint8_t ver = 0;
  std::string resid;
  uint64_t fileSize = 0;
  uint32_t pieceSize = 0;
  uint32_t pieceCnt = 0;
  std::string bitmap;     ///< As in ResBitmap; empty until a piece is stored.
  uint32_t tail = kTail;  ///< Tells a whole record from a torn one.
};

}  // namespace kelt_pcdn::main_access
