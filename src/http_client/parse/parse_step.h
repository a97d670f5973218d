#pragma once

#include <cstddef>
#include <string_view>

namespace http_client {

/// What a decoder found at the head of the bytes it was shown. The caller drops `consumed` bytes and asks again.
struct ParseStep {
  enum class Kind { kNeedMore, kFraming, kData, kEnd, kMalformed };

  Kind kind = Kind::kNeedMore;
  size_t consumed = 0;
  std::string_view data;  ///< With kData.
};

inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace http_client
