#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame_layout.h"

namespace vex_vp2p {

/// Reads the fields of one plain frame, which it borrows, from first to last.
///
/// A read that fails leaves its target alone and sets an error flag that stays set, so a decoder
/// reads a run of fields and asks once. No read touches the end byte or anything behind it.
class FieldReader {
 public:
  /// `wholeFrame` has at least frame::kMinLength bytes.
  explicit FieldReader(std::string_view wholeFrame) : frame_(wholeFrame.data()), end_(wholeFrame.size() - 1) {}

  bool readU8(uint8_t& value);
  bool readU16(uint16_t& value);
  bool readU32(uint32_t& value);
  bool readU64(uint64_t& value);
  bool readString(std::string& text);

  /// These two copy nothing: the result points into the frame.
  bool readString(std::string_view& text);
  bool readBytes(std::string_view& bytes);

  bool hasError() const { return error_; }

 protected:
  FieldReader() = default;

  const char* frame_ = nullptr;
  size_t cursor_ = frame::kHeadSize;
  size_t end_ = frame::kHeadSize;  // index of the end byte
  bool error_ = false;

 private:
  /// The next `size` bytes, or null when the frame does not hold them.
  const char* take(size_t size);

  template <class Uint>
  bool readInteger(Uint& value);
};

}  // namespace vex_vp2p
