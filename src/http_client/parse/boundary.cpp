#include "http_client/parse/boundary.h"

#include <algorithm>
#include <climits>

#include "base/utils.h"

namespace http_client {
namespace {

using Kind = ParseStep::Kind;
namespace Utils = kelt_pcdn::Utils;

constexpr size_t kMaxBoundaryLength = 70;

bool skipWord(std::string_view& text, std::string_view word) {
  if (!Utils::equalsIgnoreCase(text.substr(0, word.size()), word)) return false;
  text = Utils::trim(text.substr(word.size()));
  return true;
}

}  // namespace

std::optional<Boundary> Boundary::fromContentType(std::string_view value) {
  if (!skipWord(value, "multipart/byteranges; ")) return std::nullopt;
  value.remove_prefix(std::min(value.find_first_of("bB"), value.size()));
  if (!skipWord(value, "boundary=")) return std::nullopt;

  value = value.substr(0, value.find('\r'));
  if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) value = value.substr(1, value.size() - 2);
  if (value.empty() || value.size() > kMaxBoundaryLength) return std::nullopt;
  return Boundary(value);
}

ParseStep Boundary::execute(std::string_view bytes) {
  if (const size_t length = lengthBeforeDelimiter(bytes)) {
    return {part_index_ == 0 ? Kind::kFraming : Kind::kData, length, bytes.substr(0, length)};
  }
  return bytes.size() > delimiter_.size() ? readDelimiterLine(bytes) : ParseStep{Kind::kNeedMore};
}

/// Up to the first delimiter, or to a tail that the next bytes may turn into one.
size_t Boundary::lengthBeforeDelimiter(std::string_view bytes) const {
  if (const size_t whole = bytes.find(delimiter_); whole != std::string_view::npos) return whole;
  size_t length = bytes.size() - std::min(bytes.size(), delimiter_.size());
  while (!delimiter_.starts_with(bytes.substr(length))) ++length;
  return length;
}

ParseStep Boundary::readDelimiterLine(std::string_view bytes) {
  std::string_view rest = bytes.substr(delimiter_.size());
  const auto skipBlanks = [&rest] { rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size())); };

  skipBlanks();
  if (rest == "-") return {Kind::kNeedMore};
  const bool closing = rest.starts_with("--");
  if (closing) rest.remove_prefix(2);
  skipBlanks();
  if (!rest.starts_with(kLineEnd)) return {kLineEnd.starts_with(rest) ? Kind::kNeedMore : Kind::kMalformed};

  if (part_index_ == INT_MAX) return {Kind::kMalformed};
  ++part_index_;
  return {closing ? Kind::kEnd : Kind::kFraming, bytes.size() - rest.size() + kLineEnd.size()};
}

}  // namespace http_client
