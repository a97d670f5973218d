#include "transfer/bw_composition_helper.h"

#include <utility>

#include "transfer/bitmap.h"
#include "transfer/piece_processor.h"

namespace kelt_pcdn::p2plib {

void BwCompositionHelper::AddBytes(uint32_t normal, uint32_t resend) {
  composition_[BwcType::kNormal] += normal;
  composition_[BwcType::kResend] += resend;
}

void BwCompositionHelper::Finish(TaskResult result, BwcType failure, const Bitmap& bitmap,
                                 const PieceProcessor& pieces) {
  if (std::exchange(reported_, true)) return;
  if (result != TaskResult::kComplete) bookUnfinished(result == TaskResult::kCancel, failure, bitmap, pieces);

  uint32_t total = 0;
  for (const auto& entry : composition_) total += entry.second;
  composition_[BwcType::kTotal] = total;
  host_.stats().addTaskStat(composition_, req_.isP2P);
}

// The amounts overlap: a missing byte counts with the whole range, with the link's failure and with
// its piece's. That is how the statistics server knows them.
void BwCompositionHelper::bookUnfinished(bool cancelled, BwcType failure, const Bitmap& bitmap,
                                         const PieceProcessor& pieces) {
  const auto book = [&](BwcType type, uint32_t bytes) {
    composition_[cancelled ? BwcType::kTaskCancel : type] += bytes;
  };
  book(BwcType::kUnknown, bitmap.GetRangeLen());
  book(failure, pieces.GetRemainSize());
  if (pieces.GetPendingSize() != 0) book(BwcType::kNotPost, pieces.GetPendingSize());

  for (const auto& [pieceId, type] : piece_fail_type_) {
    if (bitmap.IsFailed(pieceId)) composition_[type] += pieces.GetPieceRemainSize(pieceId);
  }
}

}  // namespace kelt_pcdn::p2plib
