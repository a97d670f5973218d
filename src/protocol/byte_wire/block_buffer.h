#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace kelt_pcdn::byteWire {

/// The bytes that a Pack writes: one allocation, which grows in whole blocks up to 256 MiB.
/// Not thread-safe.
class BlockBuffer {
 public:
  static constexpr size_t kBlockSize = 4096;
  static constexpr size_t kMaxBlocks = 65536;

  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  ~BlockBuffer();

  /// False, with nothing changed, when the buffer cannot grow.
  bool append(std::string_view bytes);
  bool appendZeros(size_t count);

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t blocks() const { return blocks_; }

  /// Blocks held by all buffers of the process, and the most there have ever been.
  static size_t currentTotalBlocks();
  static size_t peakTotalBlocks();

 private:
  bool makeRoom(size_t more);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t blocks_ = 0;
};

}  // namespace kelt_pcdn::byteWire
