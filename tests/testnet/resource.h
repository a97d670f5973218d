#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sha1.h"

namespace testnet {

/// The id under which an engine knows a file. A query carries none, so a tracker has to derive it too.
inline std::string resourceId(uint64_t billId, std::string_view fileName) {
  using kelt_pcdn::ShaHelper::sha1Hex;
  return sha1Hex(std::to_string(billId) + "_" + sha1Hex(fileName));
}

}  // namespace testnet
