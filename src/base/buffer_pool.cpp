/*
 * Serves requests from per-size free lists, then from unspent budget, then from the heap. Budget
 * is spent when a block is created and regained when a larger idle one is destroyed. Returning a
 * block leaves the budget alone.
 */
#include "base/buffer_pool.h"

#include <algorithm>
#include <bit>

#include "base/mem_buffer.h"

namespace common {
namespace {

constexpr uint32_t blockSize(uint32_t sizeClass) { return 1024U << sizeClass; }

}  // namespace

uint32_t nextPow2(uint32_t value) { return static_cast<uint32_t>(uint64_t{1} << std::bit_width(value)); }

TBuffer BufferPool::alloc(uint32_t size) {
  // From 2^31 up, nextPow2 truncates to 0, so `max` keeps the requested size.
  if (size > blockSize(TBuffer::kUnpooled - 1)) return TBuffer(std::max(size, nextPow2(size)));

  uint32_t sizeClass = 0;
  while (size > blockSize(sizeClass)) ++sizeClass;

  const kelt_pcdn::AutoLock guard(lock_);
  if (auto& freeList = free_lists_[sizeClass]; !freeList.empty()) {
    TBuffer block = std::move(freeList.back());
    freeList.pop_back();
    return block;
  }
  // One larger block suffices: it is at least twice the size needed, so the subtraction cannot
  // underflow.
  if (remaining_ < blockSize(sizeClass) && !reclaimLargerThan(sizeClass)) return TBuffer(size);
  remaining_ -= blockSize(sizeClass);
  return TBuffer(blockSize(sizeClass), sizeClass);
}

bool BufferPool::reclaimLargerThan(uint32_t sizeClass) {
  for (uint32_t larger = sizeClass + 1; larger < free_lists_.size(); ++larger) {
    if (free_lists_[larger].empty()) continue;
    free_lists_[larger].pop_back();
    remaining_ += blockSize(larger);
    return true;
  }
  return false;
}

void BufferPool::free(TBuffer block) {
  // An unpooled block is released by its own destructor.
  if (block.sizeClass == TBuffer::kUnpooled) return;
  const kelt_pcdn::AutoLock guard(lock_);
  free_lists_[block.sizeClass].push_back(std::move(block));
}

std::shared_ptr<MemBuffer> BufferPool::getMemBuffer(uint32_t size) {
  return std::make_shared<MemBuffer>(size, shared_from_this());
}

}  // namespace common
