#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/sock_addr.h"
#include "transfer/geometry.h"

namespace kelt_pcdn::p2plib {

// One byte range of one resource, wanted from one peer.
struct P2PReq {
  static constexpr uint64_t kOpenEnd = UINT64_MAX;
  static constexpr uint32_t kNoTimeout = UINT32_MAX;

  uint32_t appId = 0;
  std::string host;        // The task's "Host" option, if any.
  uint32_t taskId = 0;     // The download task that the transfer serves.
  uint32_t p2pTaskId = 0;  // Assigned by startTask.
  uint64_t myPeerId = 0;
  uint64_t peerId = 0;
  std::string resId;
  std::string fileName;  // Must not be empty.
  uint64_t rangeBegin = 0;
  uint64_t rangeEnd = kOpenEnd;   // Inclusive. Must be set, and less than 4 GiB away.
  uint32_t timeout = kNoTimeout;  // Milliseconds that the transfer may last.
  std::string url;
  common::SockAddr peerAddr;
  bool isP2P = false;  // A client peer rather than an edge node.
  bool scramble = false;
};

// An accepted request, with its id and its geometry.
struct P2PReqInner : P2PReq {
  P2PReqInner(P2PReq req, uint32_t id)
      : P2PReq(std::move(req)),
        rangeLen(rangeEnd == kOpenEnd ? 0 : rangeEnd - rangeBegin + 1),
        pieceNum(piecesIn(rangeLen)),
        pktCnt(packetsIn(rangeLen)) {
    p2pTaskId = id;
  }

  uint64_t rangeLen;
  uint32_t pieceNum;
  uint32_t pktCnt;
};

}  // namespace kelt_pcdn::p2plib
