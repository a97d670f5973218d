#pragma once

#include <optional>

#include "protocol/field_operators.h"

namespace vex_vp2p {

/// Walks a message's one list of fields, either into a package or out of a frame.
///
///                 does not fit when writing      missing when reading
///   required      the message fails              the message fails
///   lenient       the message fails              keeps its value
///   optional      the frame ends before it       keeps its value
///
/// Required fields come first. Only the files that hold field lists include this header.
class FieldCodec {
 public:
  explicit FieldCodec(EasyPackage& out) : out_(&out) {}
  explicit FieldCodec(FieldReader& in) : in_(&in) {}

  void required(auto&... fields) {
    lenient(fields...);
    failed_ = failed_ || (!writing() && in_->hasError());
  }

  void lenient(auto&... fields) {
    (transfer(fields), ...);
    failed_ = failed_ || whole_length_.has_value();
  }

  void optional(auto&... fields) { (transfer(fields), ...); }

  /// For a switch that has no field of its own and travels as bit 0 of `flag`.
  void setLowBitIf(bool on, uint8_t& flag) const {
    if (on && writing()) {
      flag |= 1U;
    }
  }

  bool failed() const { return failed_; }

  /// When a field did not fit: the frame's length before that field. What was written after it
  /// would be read at the wrong place, and must go.
  std::optional<size_t> wholeLength() const { return whole_length_; }

 private:
  bool writing() const { return out_ != nullptr; }

  void transfer(auto& field) {
    if (!writing()) {
      *in_ >> field;
      return;
    }
    const size_t before = out_->length();
    *out_ << field;
    if (out_->refusedBytes() != 0 && !whole_length_) {
      whole_length_ = before;
    }
  }

  EasyPackage* out_ = nullptr;
  FieldReader* in_ = nullptr;
  std::optional<size_t> whole_length_;
  bool failed_ = false;
};

}  // namespace vex_vp2p
