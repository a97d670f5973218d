#include "transfer/bitmap.h"

#include <algorithm>

#include "base/log.h"

namespace kelt_pcdn::p2plib {

void Bitmap::Init(uint32_t pieceNum) {
  if (pieceNum == 0) return;
  states_.assign(pieceNum, PieceState::PIECE_NONE);
  LOG_DEBUG("[task] Bitmap init, taskId %u isInit 1 pieceNum %u pieceSize %zu", req_.p2pTaskId, pieceNum,
            states_.size());
}

bool Bitmap::GetNoDownloadRange(uint64_t& begin, uint64_t& end, uint32_t maxContinueCnt,
                                std::vector<uint32_t>& pieces) const {
  auto id = static_cast<uint32_t>(std::find(states_.begin(), states_.end(), PieceState::PIECE_NONE) - states_.begin());
  if (id == states_.size()) return false;
  do {
    pieces.push_back(id++);
  } while (id < states_.size() && states_[id] == PieceState::PIECE_NONE && pieces.size() < maxContinueCnt);

  begin = req_.rangeBegin + pieceOffset(pieces.front());
  end = req_.rangeBegin + (std::min(pieceOffset(id), req_.rangeLen) - 1);
  LOG_DEBUG(
      "[p2p] taskId %u startPieceId %u endPieceId %u range:[%llu-%llu] pieceNum %zu maxContinueCnt %u rangeLen %llu",
      req_.p2pTaskId, pieces.front(), pieces.back(), begin, end, pieces.size(), maxContinueCnt, end - begin + 1);
  return true;
}

void Bitmap::SetState(uint32_t pieceId, PieceState state) {
  if (pieceId < states_.size() && !IsDownloaded(pieceId)) states_[pieceId] = state;
}

void Bitmap::SetDowning(const std::vector<uint32_t>& pieces) {
  for (const uint32_t id : pieces) SetState(id, PieceState::PIECE_DOWNING);
}

void Bitmap::SetFailed(const std::vector<uint32_t>& pieces) {
  for (const uint32_t id : pieces) SetState(id, PieceState::PIECE_FAILED);
}

}  // namespace kelt_pcdn::p2plib
