#include "base/mem_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace common {

MemBuffer::MemBuffer(uint32_t capacity, std::shared_ptr<BufferPool> pool) : pool_(std::move(pool)) {
  reserve(capacity, false);
}

MemBuffer::MemBuffer(std::string_view bytes, std::shared_ptr<BufferPool> pool) : pool_(std::move(pool)) {
  assign(bytes);
}

void MemBuffer::assign(std::string_view bytes) {
  if (bytes.data() == nullptr) return;
  consume(length_);
  append(bytes);
}

void MemBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (empty()) read_position_ = 0;  // A reader may have emptied it with setLength(), in the middle of the storage.
  const auto count = static_cast<uint32_t>(bytes.size());
  if (count > capacity() - length_) {
    reserve(length_ + count, true);
  } else if (count > capacity() - length_ - read_position_) {
    std::memmove(storage_.data.get(), readPtr(), length_);
    read_position_ = 0;
  }
  std::memcpy(readPtr() + length_, bytes.data(), count);
  length_ += count;
}

void MemBuffer::consume(uint32_t count) {
  read_position_ = count < length_ ? read_position_ + count : 0;
  length_ -= std::min(count, length_);
}

void MemBuffer::setLength(uint32_t length) { length_ = std::min(length, capacity() - read_position_); }

void MemBuffer::reserve(uint32_t capacity, bool keep) {
  if (capacity == 0) return;
  if (!keep || empty()) clear();

  const uint32_t kept = length_;
  const uint32_t size = std::max(capacity, kept);
  TBuffer block = pool_ ? pool_->alloc(size) : TBuffer(size);
  std::copy_n(readPtr(), kept, block.data.get());
  clear();
  storage_ = std::move(block);
  length_ = kept;
}

void MemBuffer::clear() {
  TBuffer block = std::exchange(storage_, {});
  if (pool_) pool_->free(std::move(block));
  read_position_ = 0;
  length_ = 0;
}

void MemBuffer::swap(MemBuffer& other) noexcept {
  std::swap(storage_, other.storage_);
  std::swap(pool_, other.pool_);
  std::swap(read_position_, other.read_position_);
  std::swap(length_, other.length_);
}

}  // namespace common
