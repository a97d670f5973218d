#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>

namespace soak {

/// Seeded choices, the same with every standard library. Each thread has dice of its own, split from the run's.
class Dice {
 public:
  explicit Dice(uint64_t seed) : bits_(seed) {}
  Dice split() { return Dice(bits_()); }

  uint64_t below(uint64_t limit) { return bits_() % limit; }
  uint64_t between(uint64_t least, uint64_t most) { return least + below(most - least + 1); }
  bool oneIn(uint64_t count) { return below(count) == 0; }

  template <typename Items>
  const auto& pick(const Items& items) {
    return std::data(items)[below(std::size(items))];
  }
  template <typename Item>
  Item pick(std::initializer_list<Item> items) {
    return std::data(items)[below(items.size())];
  }

  /// A value at an edge of its type, or of any magnitude.
  template <typename Uint>
  Uint extreme() {
    constexpr auto kAllOnes = static_cast<Uint>(~Uint{0});
    const auto any = static_cast<Uint>(bits_());
    const auto anyMagnitude = static_cast<Uint>(any >> below(8 * sizeof(Uint)));
    return pick<Uint>({0, 0, 1, 1, kAllOnes / 2, kAllOnes / 2 + 1, kAllOnes, kAllOnes, anyMagnitude, anyMagnitude});
  }

  std::string bytes(uint64_t most) {
    std::string noise(static_cast<size_t>(between(1, most)), '\0');
    std::generate(noise.begin(), noise.end(), [this] { return static_cast<char>(bits_()); });
    return noise;
  }

 private:
  std::mt19937_64 bits_;
};

}  // namespace soak
