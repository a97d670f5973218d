/*
 * Gathers the pieces of a block until it is whole, then hands its bytes to the block function. A
 * piece that is a whole block goes straight through; smaller ones build up in a unit kept under
 * the block number. The unit leaves the map once it completes or fails.
 */
#include "task/cache/cache_directory.h"

#include <utility>

namespace kelt_pcdn::main_access {

CacheDirectory::CacheDirectory(CacheRange window, uint32_t taskId, BlockFunction onBlock)
    : window_(window), task_id_(taskId), on_block_(std::move(onBlock)) {}

CacheResult CacheDirectory::Insert(CacheSlice piece, DataRecvType source) {
  if (piece.empty()) {
    return CacheResult::kStored;
  }
  if (!window_.contains(piece.range())) {
    return CacheResult::kPieceOutsideWindow;
  }
  const uint64_t number = blockOf(piece.first);
  // The window may begin or end inside a block, so an edge block can be complete with fewer bytes.
  const CacheRange block = CacheRange::ofBlock(number).clippedTo(window_);
  if (piece.range() == block) {
    open_blocks_.erase(number);
    Deliver(block.first, std::string(piece.bytes), source);
    return CacheResult::kCompleted;
  }

  CacheUnit& unit = open_blocks_.try_emplace(number, block).first->second;
  const CacheResult result = unit.Add(piece.clippedTo(block));
  if (result == CacheResult::kCompleted) {
    Deliver(block.first, std::move(unit).GetData(), source);
  }
  if (result != CacheResult::kStored) {
    open_blocks_.erase(number);
  }
  return result;
}

void CacheDirectory::DropUnits(CacheRange range) {
  // A reversed range could give erase its iterators in the wrong order.
  if (range.first <= range.last) {
    open_blocks_.erase(open_blocks_.lower_bound(blockOf(range.first)), open_blocks_.upper_bound(blockOf(range.last)));
  }
}

void CacheDirectory::Deliver(uint64_t offset, std::string&& bytes, DataRecvType source) const {
  if (on_block_) {
    on_block_(task_id_, offset, std::move(bytes), source);
  }
}

}  // namespace kelt_pcdn::main_access
