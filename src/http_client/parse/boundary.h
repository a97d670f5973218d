#pragma once

#include <optional>
#include <string>

#include "http_client/parse/parse_step.h"

namespace http_client {

/// Cuts a "multipart/byteranges" body at its delimiters. A part is all that lies between two of them: its own header
/// lines and the line end before the next delimiter too.
class Boundary {
 public:
  /// None unless the "Content-Type" value announces such a body, with a boundary of 1 to 70 bytes.
  static std::optional<Boundary> fromContentType(std::string_view value);

  ParseStep execute(std::string_view bytes);
  /// Of the part that the last kData belongs to, from 1.
  int partIndex() const { return part_index_; }

 private:
  explicit Boundary(std::string_view boundary) : delimiter_(std::string("--").append(boundary)) {}

  size_t lengthBeforeDelimiter(std::string_view bytes) const;
  ParseStep readDelimiterLine(std::string_view bytes);

  std::string delimiter_;
  int part_index_ = 0;  // 0 in the preamble.
};

}  // namespace http_client
