#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vex_vp2p {

/// The two bytes in front of a scrambled frame.
struct ScrambleKeys {
  /// Keys in 4..127: the first byte of a scrambled packet must not look like a start byte.
  static ScrambleKeys draw();
  /// The keys of a received packet, which has at least two bytes.
  static ScrambleKeys of(std::string_view packet);

  uint8_t first = 0;
  uint8_t second = 0;
};

/// The XOR mask that a pair of keys stands for; applying it twice restores the frame. It hides
/// the frame's structure from a casual look and is no encryption: the keys travel with the packet.
class Scrambler {
 public:
  explicit Scrambler(ScrambleKeys keys);

  /// One byte, which lies at `index` in its frame.
  char apply(char byte, size_t index) const { return static_cast<char>(byte ^ mask_[index % 2]); }

  /// A frame from its first byte on. `out` may be `in.data()` itself.
  void apply(std::string_view in, char* out) const;

 private:
  std::array<char, 2> mask_;  // for even and for odd indices
};

}  // namespace vex_vp2p
