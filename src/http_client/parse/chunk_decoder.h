#pragma once

#include <cstdint>

#include "http_client/parse/parse_step.h"

namespace http_client {

/// Takes the chunked transfer coding off a body. It ends with the last chunk's size line: the trailer block follows.
class ChunkDecoder {
 public:
  ParseStep execute(std::string_view bytes);

 private:
  enum class State { kSizeLine, kData, kAfterData };

  ParseStep readSizeLine(std::string_view bytes);

  State state_ = State::kSizeLine;
  uint64_t remaining_ = 0;
};

}  // namespace http_client
