#include "protocol/byte_wire/block_buffer.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace kelt_pcdn::byteWire {
namespace {

std::atomic<size_t> totalBlocks{0};
std::atomic<size_t> peakBlocks{0};

void countNewBlocks(size_t added) {
  const size_t total = totalBlocks += added;
  size_t peak = peakBlocks;
  while (peak < total && !peakBlocks.compare_exchange_weak(peak, total)) {
  }
}

}  // namespace

BlockBuffer::~BlockBuffer() { totalBlocks -= blocks_; }

size_t BlockBuffer::currentTotalBlocks() { return totalBlocks; }
size_t BlockBuffer::peakTotalBlocks() { return peakBlocks; }

bool BlockBuffer::makeRoom(size_t more) {
  if (more <= blocks_ * kBlockSize - size_) {
    return true;
  }
  if (more > kMaxBlocks * kBlockSize - size_) {
    return false;
  }
  const size_t blocks = (size_ + more + kBlockSize - 1) / kBlockSize;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[blocks * kBlockSize]);
  if (!grown) {
    return false;
  }
  std::copy_n(data_.get(), size_, grown.get());
  data_ = std::move(grown);
  countNewBlocks(blocks - blocks_);
  blocks_ = blocks;
  return true;
}

bool BlockBuffer::append(std::string_view bytes) {
  if (!makeRoom(bytes.size())) {
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), data_.get() + size_);
  size_ += bytes.size();
  return true;
}

bool BlockBuffer::appendZeros(size_t count) {
  if (!makeRoom(count)) {
    return false;
  }
  std::fill_n(data_.get() + size_, count, '\0');
  size_ += count;
  return true;
}

}  // namespace kelt_pcdn::byteWire
