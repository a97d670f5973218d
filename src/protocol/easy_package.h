#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "protocol/command.h"
#include "protocol/field_reader.h"
#include "protocol/scrambler.h"

namespace vex_vp2p {

/// The buffer of one frame. It allocates once, when it is made, and can be used again and again.
///
///   sending:    reset, setCmd, setSeq, write the fields, finish, perhaps scramble, send bytes()
///   receiving:  parse, getCmd, read the fields (or hand the package to BaseMsg::decodePackage)
///
/// Not thread-safe.
class EasyPackage : public FieldReader {
 public:
  /// `capacity` is the longest frame it can hold; the keys of a scrambled frame come on top.
  explicit EasyPackage(size_t capacity);
  EasyPackage(const EasyPackage& other);
  EasyPackage& operator=(const EasyPackage& other);
  EasyPackage(EasyPackage&&) noexcept = default;
  EasyPackage& operator=(EasyPackage&&) noexcept = default;
  ~EasyPackage() = default;

  /// Starts a plain frame without fields, whatever the package held before.
  void reset();
  void setCmd(Command command);
  void setSeq(uint32_t headerWord);
  void setHeadFlags(uint8_t first, uint8_t second);

  /// A field that does not fit is not written at all, and counts in refusedBytes().
  bool writeU8(uint8_t value);
  bool writeU16(uint16_t value);
  bool writeU32(uint32_t value);
  bool writeU64(uint64_t value);
  bool writeString(std::string_view text);
  bool writeBytes(std::string_view bytes);
  size_t refusedBytes() const { return refused_bytes_; }

  /// Takes back what was written since length() was `earlierLength`.
  void truncate(size_t earlierLength);

  /// Closes the frame: start byte, length field and end byte.
  void finish();

  /// Scrambles a finished frame in place; false when it is scrambled already. From here to the
  /// next reset() or parse() the package is only good for sending.
  bool scramble() { return scramble(ScrambleKeys::draw()); }
  bool scramble(ScrambleKeys keys);

  /// Loads one received packet, plain or scrambled, in a single pass, and holds it as a plain
  /// frame. False, with nothing changed, when it is no frame or too long.
  bool parse(std::string_view packet);
  bool parse(const char* packet, size_t size) { return packet != nullptr && parse({packet, size}); }

  Command getCmd() const;
  uint32_t getSeq() const;

  /// Whether the frame was scrambled here, or arrived so.
  bool isScrambled() const { return scrambled_; }
  void setScrambled(bool scrambled) { scrambled_ = scrambled; }

  /// What goes on the wire: after scramble() these include the two keys.
  const char* data() const { return frame_ - key_size_; }
  size_t length() const { return end_ + 1 + key_size_; }
  std::string_view bytes() const { return {data(), length()}; }
  size_t capacity() const { return capacity_ + key_size_; }

 private:
  char* frameStart() { return buffer_.get() + frame::kKeySize; }
  /// Room for a field of `size` bytes, or null when the end byte would no longer fit.
  char* extend(size_t size);
  bool writeCounted(std::string_view bytes, bool withNul);
  bool descramble(std::string_view packet);
  void beginFrame(size_t frameLength);

  template <class Uint>
  bool writeInteger(Uint value);

  size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // room for the keys, then the frame
  size_t key_size_ = 0;             // frame::kKeySize while the frame is held scrambled
  size_t refused_bytes_ = 0;
  bool scrambled_ = false;
};

}  // namespace vex_vp2p
