#pragma once

#include <cstdint>
#include <vector>

#include "transfer/p2p_req.h"

namespace kelt_pcdn::p2plib {

enum class PieceState : uint8_t { PIECE_NONE, PIECE_DOWNING, PIECE_FAILED, PIECE_DOWNLOADED };

// The state of each piece of one link's range; PIECE_DOWNLOADED is final. Lives with its link.
class Bitmap {
 public:
  explicit Bitmap(const P2PReqInner& req) : req_(req) {}

  void Init(uint32_t pieceNum);

  // Lists the first run of pieces never asked for, at most `maxContinueCnt` of them, and gives its
  // absolute first and last byte. False when there is none.
  bool GetNoDownloadRange(uint64_t& begin, uint64_t& end, uint32_t maxContinueCnt, std::vector<uint32_t>& pieces) const;

  void SetState(uint32_t pieceId, PieceState state);
  void SetDownloaded(uint32_t pieceId) { SetState(pieceId, PieceState::PIECE_DOWNLOADED); }
  void SetDowning(const std::vector<uint32_t>& pieces);
  void SetFailed(const std::vector<uint32_t>& pieces);

  // A piece outside the range is not downloaded, and counts as failed.
  bool IsDownloaded(uint64_t pieceId) const {
    return pieceId < states_.size() && states_[static_cast<size_t>(pieceId)] == PieceState::PIECE_DOWNLOADED;
  }
  bool IsFailed(uint32_t pieceId) const {
    return pieceId >= states_.size() || states_[pieceId] == PieceState::PIECE_FAILED;
  }

  uint32_t GetRangeLen() const { return static_cast<uint32_t>(req_.rangeLen); }

 private:
  const P2PReqInner& req_;
  std::vector<PieceState> states_;
};

}  // namespace kelt_pcdn::p2plib
