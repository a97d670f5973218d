#include "http_client/parse/header_line_parser.h"

namespace http_client {

ParseStep HeaderLineParser::execute(std::string_view bytes) {
  using Kind = ParseStep::Kind;

  const size_t colon = bytes.find(':', 1);
  for (size_t end = bytes.find('\r'); end < bytes.size() - 1; end = bytes.find('\r', end + 1)) {
    if (bytes[end + 1] != '\n') return {Kind::kMalformed};
    const size_t next = end + kLineEnd.size();
    if (end == 0) return {Kind::kEnd, next};
    if (colon > end) return {Kind::kMalformed};

    // Only the next line's first byte tells whether the field goes on.
    if (next == bytes.size()) break;
    if (bytes[next] != ' ' && bytes[next] != '\t') return {Kind::kData, next, bytes.substr(0, end)};
  }
  return {Kind::kNeedMore};
}

}  // namespace http_client
