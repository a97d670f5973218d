#pragma once

#include <cstdint>
#include <string>
#include <tuple>

// What a client tells others about the resources it holds.
namespace vex_vp2p::p2p {

/// One stretch of a resource, as told to a peer.
struct P2pPeerRecord {
  static auto fields(auto& r) { return std::tie(r.resId, r.start, r.end); }

  std::string resId;
  uint64_t start = 0;
  uint64_t end = 0;
};

/// One stretch of a resource and the pieces held beyond it, as told to a server.
struct P2pResRecord {
  static auto fields(auto& r) {
    return std::tie(r.resId, r.appId, r.start, r.end, r.totalSize, r.complete, r.pieceSize, r.remainBitCnt,
                    r.remainSetCnt, r.remainBitmap);
  }

  std::string resId;
  uint32_t appId = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t totalSize = 0;
  uint8_t complete = 0;
  uint32_t pieceSize = 0;
  uint32_t remainBitCnt = 0;
  uint32_t remainSetCnt = 0;
  std::string remainBitmap;
};

}  // namespace vex_vp2p::p2p
