#include "http_client/parse/http_parser.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/utils.h"
#include "http_client/parse/header_line_parser.h"

namespace http_client {
namespace {

using Kind = ParseStep::Kind;
using kelt_pcdn::Utils::equalsIgnoreCase;

constexpr size_t kMaxStatusLineLength = 128;
// Of all status lines, headers and trailers together: endless ones would fill the host's memory.
constexpr size_t kMaxHeadBytes = 1 << 20;

struct StatusLine {
  char major = '1';
  char minor = '1';
  int code = 0;
  std::string_view message;
};

template <typename Number>
std::optional<Number> wholeNumber(std::string_view digits) {
  Number number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
  return number;
}

/// "HTTP/1.1 200 OK"; the minor version may be missing, and the message empty.
std::optional<StatusLine> parseStatusLine(std::string_view line) {
  if (line.size() < std::string_view("HTTP/1.1 200 ").size() || !line.starts_with("HTTP/")) return std::nullopt;
  const bool hasMinor = line[6] == '.';
  const std::string_view rest = line.substr(hasMinor ? 8 : 6);
  const int code = wholeNumber<int>(rest.substr(1, 3)).value_or(0);
  if (rest[0] != ' ' || rest[4] != ' ' || code < 100 || code > 600) return std::nullopt;
  return StatusLine{line[5], hasMinor ? line[7] : '1', code, rest.substr(5)};
}

bool beginsWith(std::string_view text, std::string_view word) {
  return equalsIgnoreCase(text.substr(0, word.size()), word);
}

}  // namespace

HttpParser::Result HttpParser::execute(std::shared_ptr<common::MemBuffer>& pending) {
  while (state_ != State::kEnded && pending && !pending->empty()) {
    if (state_ == State::kBody && (head_.bodyMode == BodyMode::kUntilClose || head_.bodyMode == BodyMode::kByLength)) {
      passPlainBody(pending);
      continue;
    }
    const ParseStep found = step(pending->view());
    if (found.kind == Kind::kNeedMore) break;
    if (found.kind == Kind::kMalformed || head_bytes_ > kMaxHeadBytes) end(Result::kMalformed);
    pending->consume(static_cast<uint32_t>(found.consumed));
  }
  if (pending && pending->empty()) pending.reset();
  return result_;
}

ParseStep HttpParser::step(std::string_view bytes) {
  if (state_ == State::kBody) return readFramedBody(bytes);
  const ParseStep found = state_ == State::kStatusLine ? readStatusLine(bytes) : readField(bytes);
  head_bytes_ += found.consumed;
  return found;
}

ParseStep HttpParser::readStatusLine(std::string_view bytes) {
  const size_t end = bytes.substr(0, kMaxStatusLineLength).find(kLineEnd);
  if (end == std::string_view::npos) return {bytes.size() < kMaxStatusLineLength ? Kind::kNeedMore : Kind::kMalformed};
  const auto line = parseStatusLine(bytes.substr(0, end));
  if (!line) return {Kind::kMalformed};

  const bool isOldVersion = line->major == '0' || (line->major == '1' && line->minor == '0');
  head_ = {.status = line->code, .keepAlive = !isOldVersion};
  boundary_.reset();
  state_ = State::kHeaders;
  callback_.onHttpStatusLine(line->major, line->minor, line->code, line->message);
  return {Kind::kFraming, end + kLineEnd.size()};
}

ParseStep HttpParser::readField(std::string_view bytes) {
  const ParseStep found = HeaderLineParser::execute(bytes);
  if (found.kind == Kind::kEnd) state_ == State::kHeaders ? onHeadersEnd() : end(Result::kComplete);
  if (found.kind != Kind::kData) return found;

  const std::string_view name = found.data.substr(0, found.data.find(':', 1));
  std::string_view value = found.data.substr(name.size() + 1);
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  callback_.onHttpHeader(name, value);

  // A trailer comes too late to say anything about the framing.
  if (state_ == State::kHeaders && !onHeaderField(name, kelt_pcdn::Utils::trim(value))) return {Kind::kMalformed};
  return found;
}

bool HttpParser::onHeaderField(std::string_view name, std::string_view value) {
  if (equalsIgnoreCase(name, "Content-Length")) {
    const auto length = wholeNumber<int64_t>(value);
    if (!length || head_.contentLength.value_or(*length) != static_cast<uint64_t>(*length)) return false;
    head_.contentLength = *length;
  } else if (equalsIgnoreCase(name, "Content-Range")) {
    const size_t slash = value.find('/');
    const auto total = wholeNumber<int64_t>(value.substr(slash + 1));
    if (slash != std::string_view::npos && total) head_.total = *total;
  } else if (equalsIgnoreCase(name, "Connection")) {
    if (beginsWith(value, "close")) head_.keepAlive = false;
    if (beginsWith(value, "Keep-Alive")) head_.keepAlive = true;
  } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
    if (beginsWith(value, "chunked")) head_.chunked = true;
  } else if (equalsIgnoreCase(name, "Content-Type")) {
    boundary_ = Boundary::fromContentType(value);
  }
  return true;
}

void HttpParser::onHeadersEnd() {
  if (head_.status < 200) {
    state_ = State::kStatusLine;
    return;
  }
  head_.bodyMode = chooseBodyMode();
  rest_ = head_.contentLength.value_or(0);
  state_ = State::kBody;
  if (!callback_.onHttpHeadersComplete()) {
    end(Result::kRefused);
  } else if (head_.bodyMode == BodyMode::kNone) {
    end(Result::kComplete);
  }
}

HttpParser::BodyMode HttpParser::chooseBodyMode() const {
  if (answers_head_ || head_.status == 204 || head_.status == 304) return BodyMode::kNone;
  if (head_.chunked) return BodyMode::kChunked;
  if (boundary_) return BodyMode::kMultipart;
  if (!head_.contentLength) return BodyMode::kUntilClose;
  return *head_.contentLength > 0 ? BodyMode::kByLength : BodyMode::kNone;
}

ParseStep HttpParser::readFramedBody(std::string_view bytes) {
  const ParseStep found = head_.chunked ? chunks_.execute(bytes) : boundary_->execute(bytes);
  if (found.kind == Kind::kData) callback_.onHttpPartData(head_.chunked ? 0 : boundary_->partIndex(), found.data);
  if (found.kind == Kind::kEnd && head_.chunked) state_ = State::kTrailers;
  if (found.kind == Kind::kEnd && !head_.chunked) end(Result::kComplete);
  return found;
}

// The received buffer itself goes on, unless the message ends inside it.
void HttpParser::passPlainBody(std::shared_ptr<common::MemBuffer>& pending) {
  const bool byLength = head_.bodyMode == BodyMode::kByLength;
  std::shared_ptr<common::MemBuffer> piece;
  if (byLength && rest_ < pending->length()) {
    piece = std::make_shared<common::MemBuffer>(pending->view().substr(0, static_cast<size_t>(rest_)));
    pending->consume(piece->length());
  } else {
    piece = std::exchange(pending, nullptr);
  }
  if (byLength) rest_ -= piece->length();
  if (byLength && rest_ == 0) end(Result::kComplete);
  callback_.onHttpData(std::move(piece));
}

void HttpParser::end(Result result) {
  state_ = State::kEnded;
  result_ = result;
}

}  // namespace http_client
