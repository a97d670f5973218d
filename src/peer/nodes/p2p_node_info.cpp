/*
 * Answers whether another client claims to have a byte range of a resource. An enabled, non-empty
 * range window settles the question alone; otherwise one matching file record is enough, tested
 * first by its contiguous part and then by its bitmap. Nothing is changed here, so the answer is
 * only as fresh as what the peer last announced.
 */
#include "peer/nodes/p2p_node_info.h"

#include <algorithm>

#include "base/log.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kPieceSize = 32768;

bool bitmapHolds(const P2PFileInfo& file, uint64_t offset) {
  // Rounded up, since a piece that front cuts has no bit. With front 40000, bit 0 stands for piece
  // 2; offset 100000 lies in piece 3, so bit 1 is read.
  const uint64_t firstPiece = file.front / kPieceSize + (file.front % kPieceSize != 0 ? 1 : 0);
  const uint64_t piece = offset / kPieceSize;
  if (piece < firstPiece) return false;
  const uint64_t bit = piece - firstPiece;
  if (bit >= file.remainCnt || bit / 8 >= file.bitmap.size()) return false;
  return (static_cast<uint8_t>(file.bitmap[static_cast<size_t>(bit / 8)]) >> (bit % 8) & 1) != 0;
}

bool holds(uint64_t peerId, const P2PFileInfo& file, uint64_t start, uint64_t end) {
  if (file.init > file.front) return false;
  if (file.init <= start && start <= end && end < file.front) {
    LOG_DEBUG("[P2PFileInfo] peerid:%llu hit peer, resid: %s init: %llu front: %llu remain cnt: %u", peerId, file.resId,
              file.init, file.front, file.remainCnt);
    return true;
  }
  if (!bitmapHolds(file, start)) return false;
  LOG_DEBUG("[P2PFileInfo] peerid:%llu hit peer, resid: %s range_start %llu front %llu remainCnt %u", peerId,
            file.resId, start, file.front, file.remainCnt);
  return true;
}

}  // namespace

bool P2PNodeInfo::isPeerHaveRange(const std::string& resId, uint64_t start, uint64_t end,
                                  const ServerConfig& config) const {
  if (config.isOn(ConfigKey::kUsePeerRangeWindow) && rangeWindowStart < rangeWindowEnd) {
    return rangeWindowStart <= start && start <= end && end < rangeWindowEnd;
  }
  return std::any_of(fileInfos.begin(), fileInfos.end(),
                     [&](const P2PFileInfo& file) { return file.resId == resId && holds(peerId, file, start, end); });
}

}  // namespace kelt_pcdn::main_access
