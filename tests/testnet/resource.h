#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sha1.h"
#include "testnet/content.h"

namespace testnet {

/// The id under which an engine knows a file. A query carries none, so a tracker has to derive it too.
inline std::string resourceId(uint64_t billId, std::string_view fileName) {
  using kelt_pcdn::ShaHelper::sha1Hex;
  return sha1Hex(std::to_string(billId) + "_" + sha1Hex(fileName));
}

/// The verification list of Content(fileName): the tail of each piece's SHA-1, then the piece size.
inline std::string verifyListOf(std::string_view fileName, uint64_t size) {
  constexpr uint64_t kPieceSize = 32768;
  const Content content(fileName);
  std::string list;
  for (uint64_t offset = 0; offset < size; offset += kPieceSize) {
    const std::string piece = content.bytes(offset, static_cast<size_t>(std::min(kPieceSize, size - offset)));
    list.append(kelt_pcdn::ShaHelper::sha1(piece), 32).push_back(';');
  }
  return list + std::to_string(kPieceSize);
}

}  // namespace testnet
