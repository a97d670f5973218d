#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/buffer_pool.h"

namespace common {

/// A window of unread bytes on storage from the heap or a pool. One thread at a time; handed on by shared pointer.
class MemBuffer {
 public:
  MemBuffer() = default;
  explicit MemBuffer(std::shared_ptr<BufferPool> pool) : pool_(std::move(pool)) {}
  /// Empty, with room for `capacity` bytes.
  explicit MemBuffer(uint32_t capacity, std::shared_ptr<BufferPool> pool = nullptr);
  explicit MemBuffer(std::string_view bytes, std::shared_ptr<BufferPool> pool = nullptr);
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;
  ~MemBuffer() { clear(); }

  std::string_view view() const { return {readPtr(), length_}; }
  /// Null without storage.
  char* readPtr() const { return storage_.data.get() + read_position_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return storage_.capacity; }
  bool empty() const { return length_ == 0; }

  // The bytes must lie outside this buffer.
  void assign(std::string_view bytes);
  void append(std::string_view bytes);

  void consume(uint32_t count);
  /// After writing straight into the storage at readPtr().
  void setLength(uint32_t length);
  /// Moves to new storage of at least `capacity` bytes, with the unread bytes or empty.
  void reserve(uint32_t capacity, bool keep);
  /// Gives the storage back.
  void clear();
  void swap(MemBuffer& other) noexcept;

 private:
  TBuffer storage_;
  std::shared_ptr<BufferPool> pool_;
  uint32_t read_position_ = 0;
  uint32_t length_ = 0;
};

}  // namespace common
