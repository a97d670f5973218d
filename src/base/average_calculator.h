#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kelt_pcdn {

/// A sliding window over the newest samples. Each `fallback` is the answer for an empty window.
class AverageCalculator {
 public:
  explicit AverageCalculator(uint32_t maxCount = 0) : max_count_(maxCount) {}

  void add(uint32_t value, uint32_t stamp);
  void clear();
  void setMaxCount(uint32_t maxCount) { max_count_ = maxCount; }
  uint32_t getMaxCount() const { return max_count_; }

  size_t size() const { return samples_.size(); }
  uint64_t getSum() const { return sum_; }
  uint32_t average(uint32_t fallback) const;
  double averageDouble(double fallback) const;
  uint32_t maxValue(uint32_t fallback) const;
  uint32_t minValue(uint32_t fallback) const;
  uint32_t stddev() const;

  /// The sum of the `count` newest samples.
  uint64_t recentSum(uint32_t count) const;
  /// The average of the samples of the last `windowMs`, and how many they are.
  uint32_t recentAverage(uint32_t now, uint32_t windowMs, uint32_t& count) const;
  /// By how much this sum exceeds the other's, per sample.
  double growthPerSample(const AverageCalculator& other) const;

  void print() const;

 private:
  struct Sample {
    uint32_t value;
    uint32_t stamp;
  };

  std::deque<Sample> samples_;
  uint64_t sum_ = 0;
  uint32_t max_count_;
};

}  // namespace kelt_pcdn
