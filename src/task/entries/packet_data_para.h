#pragma once

#include <cstdint>
#include <string_view>

#include "task/downloader_callback.h"

namespace kelt_pcdn::main_access {

// Received bytes on their way from an entry to its task. They are borrowed for that one call.
struct PacketDataPara {
  uint64_t offset = 0;  // of the first byte, within the resource
  std::string_view data;
  PacketRecvType recvType = PacketRecvType::kHttp;

  // Filled by the peer entry only.
  bool fromPeer = false;
  uint32_t p2pTaskId = 0;
  uint32_t recvStamp = 0;
};

}  // namespace kelt_pcdn::main_access
