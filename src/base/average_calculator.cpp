/*
 * Keeps a running total beside the queued samples, raised on entry and lowered on eviction, so the
 * overall average needs no walk. Extremes, deviation and recent figures scan the queue instead.
 * Any change to the queue must change the total with it.
 */
#include "base/average_calculator.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/str_stream.h"
#include "base/utils.h"

namespace kelt_pcdn {

void AverageCalculator::add(uint32_t value, uint32_t stamp) {
  sum_ += value;
  samples_.push_back({value, stamp});
  // Evicting after the push means a limit of 0 retains nothing. With limit 2, adding 4, 6, 8
  // reaches 18, then drops 4 and leaves 14.
  for (; samples_.size() > max_count_; samples_.pop_front()) sum_ -= samples_.front().value;
}

void AverageCalculator::clear() {
  samples_.clear();
  sum_ = 0;
}

uint32_t AverageCalculator::average(uint32_t fallback) const {
  return static_cast<uint32_t>(Utils::safeDiv64(sum_, size(), fallback));
}

double AverageCalculator::averageDouble(double fallback) const {
  return samples_.empty() ? fallback : static_cast<double>(sum_) / static_cast<double>(size());
}

uint32_t AverageCalculator::maxValue(uint32_t fallback) const {
  uint32_t largest = samples_.empty() ? fallback : 0;
  for (const Sample& sample : samples_) largest = std::max(largest, sample.value);
  return largest;
}

uint32_t AverageCalculator::minValue(uint32_t fallback) const {
  uint32_t smallest = samples_.empty() ? fallback : UINT32_MAX;
  for (const Sample& sample : samples_) smallest = std::min(smallest, sample.value);
  return smallest;
}

uint32_t AverageCalculator::stddev() const {
  const double mean = averageDouble(0);
  double squares = 0;
  for (const Sample& sample : samples_) squares += (sample.value - mean) * (sample.value - mean);
  return static_cast<uint32_t>(std::sqrt(Utils::safeDivFloat(squares, static_cast<double>(size()))));
}

uint64_t AverageCalculator::recentSum(uint32_t count) const {
  uint64_t sum = 0;
  // `count` is a by-value copy used as countdown; one larger than the window sums everything.
  for (auto sample = samples_.rbegin(); sample != samples_.rend() && count-- > 0; ++sample) sum += sample->value;
  return sum;
}

uint32_t AverageCalculator::recentAverage(uint32_t now, uint32_t windowMs, uint32_t& count) const {
  const auto isOld = [&](const Sample& sample) {
    // Checked first, because for a stamp ahead of `now` the unsigned subtraction would wrap to a
    // huge age.
    return common::timeReached(now, sample.stamp) && now - sample.stamp > windowMs;
  };
  // Stops at the newest old sample, which relies on stamps being added in order. At 1000 with
  // window 300, stamps 600, 750, 900 give 2.
  count = static_cast<uint32_t>(std::find_if(samples_.rbegin(), samples_.rend(), isOld) - samples_.rbegin());
  return static_cast<uint32_t>(Utils::safeDiv64(recentSum(count), count, 0));
}

double AverageCalculator::growthPerSample(const AverageCalculator& other) const {
  // The `min` makes a smaller sum yield 0 instead of wrapping.
  return Utils::safeDivFloat(static_cast<double>(sum_ - std::min(sum_, other.sum_)), static_cast<double>(size()));
}

void AverageCalculator::print() const {
  StrStream text;
  text << "size:" << size() << '-';
  for (const Sample& sample : samples_) text << sample.value << ',';
  LOG_DEBUG("%s", text.view());
}

}  // namespace kelt_pcdn
