#include "http_client/parse/chunk_decoder.h"

#include <algorithm>
#include <charconv>

namespace http_client {

using Kind = ParseStep::Kind;

ParseStep ChunkDecoder::execute(std::string_view bytes) {
  if (state_ == State::kSizeLine) return readSizeLine(bytes);

  if (state_ == State::kData) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
    remaining_ -= count;
    if (remaining_ == 0) state_ = State::kAfterData;
    return {Kind::kData, count, bytes.substr(0, count)};
  }

  if (!bytes.starts_with(kLineEnd)) return {kLineEnd.starts_with(bytes) ? Kind::kNeedMore : Kind::kMalformed};
  state_ = State::kSizeLine;
  return {Kind::kFraming, kLineEnd.size()};
}

ParseStep ChunkDecoder::readSizeLine(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  const auto [digitsEnd, error] = std::from_chars(bytes.data(), end, remaining_, 16);
  if (error != std::errc() || remaining_ > INT64_MAX) return {Kind::kMalformed};
  if (digitsEnd != end && *digitsEnd != ';' && *digitsEnd != '\r') return {Kind::kMalformed};

  const size_t carriageReturn = bytes.find('\r');
  if (carriageReturn >= bytes.size() - 1) return {Kind::kNeedMore};
  if (bytes[carriageReturn + 1] != '\n') return {Kind::kMalformed};

  state_ = State::kData;
  return {remaining_ == 0 ? Kind::kEnd : Kind::kFraming, carriageReturn + kLineEnd.size()};
}

}  // namespace http_client
