#pragma once

#include <cstdint>
#include <vector>

namespace kelt_pcdn {

// Which blocks of a sub-cache are present, and which have been asked for. An index beyond the
// count reads as clear and cannot be changed. Not locked.
class Bitmap {
 public:
  struct Run {
    uint32_t first = 0;
    uint32_t last = 0;
    friend bool operator==(const Run&, const Run&) = default;
  };

  explicit Bitmap(uint64_t count);

  bool Test(uint64_t i) const;
  void Set(uint64_t i);
  bool IsFull() const { return set_count_ == count_; }

  // Requesting marks. Unmark leaves the mark of a present block alone.
  void Mark(uint64_t i);
  void Unmark(uint64_t i);
  bool IsFree(uint64_t i) const;
  // These two touch the absent blocks of [from, to).
  void MarkRange(uint64_t from, uint64_t to);
  void UnmarkRange(uint64_t from, uint64_t to);

  // The stretches of [from, to] that are neither present nor asked for; none when a bound lies
  // beyond the count.
  std::vector<Run> GetMissingRuns(uint64_t from, uint64_t to) const;

  // Prints the first bytes to standard output, for use from a debugger.
  void Dump(uint32_t maxBytes) const;

 private:
  uint32_t count_;
  uint32_t set_count_ = 0;
  std::vector<uint8_t> bits_;  // most significant bit first
  std::vector<bool> requested_;
};

}  // namespace kelt_pcdn
