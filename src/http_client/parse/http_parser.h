#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/mem_buffer.h"
#include "http_client/parse/boundary.h"
#include "http_client/parse/chunk_decoder.h"

namespace http_client {

/// What the parser reports. Texts are valid during the call.
class HttpParseCallBack {
 public:
  /// Begins an answer. After an interim one (1xx) it comes again, and the headers so far no longer count.
  virtual void onHttpStatusLine(char major, char minor, int code, std::string_view message) = 0;
  virtual void onHttpHeader(std::string_view name, std::string_view value) = 0;
  /// False refuses the answer and stops the parser.
  virtual bool onHttpHeadersComplete() = 0;
  /// A piece of a body that ends by its length or with the connection. The buffer is the receiver's to keep.
  virtual void onHttpData(std::shared_ptr<common::MemBuffer> data) = 0;
  /// A piece of a chunked body (index 0), or of part `index` of a multipart body.
  virtual void onHttpPartData(int index, std::string_view data) = 0;

 protected:
  ~HttpParseCallBack() = default;
};

/// Parses one HTTP/1.x response as its bytes arrive, in place. Where they were split makes no difference.
class HttpParser {
 public:
  enum class Result { kNeedMore, kComplete, kMalformed, kRefused };
  enum class BodyMode { kNone, kUntilClose, kByLength, kChunked, kMultipart };

  /// What the status line and the headers have said so far.
  struct Head {
    int status = 0;
    bool keepAlive = true;
    bool chunked = false;
    std::optional<uint64_t> contentLength;
    uint64_t total = 0;  ///< The whole resource's size, from "Content-Range".
    BodyMode bodyMode = BodyMode::kNone;
  };

  explicit HttpParser(HttpParseCallBack& callback, bool answersHead = false)
      : callback_(callback), answers_head_(answersHead) {}

  /// Consumes what it can of `pending` and leaves the rest there; null when nothing is left.
  /// Any result but kNeedMore is final, and repeated by later calls.
  Result execute(std::shared_ptr<common::MemBuffer>& pending);

  const Head& head() const { return head_; }
  /// Bytes still to come of a body that ends by its length.
  uint64_t rest() const { return rest_; }
  /// The peer's close would now be the proper end of the message.
  bool awaitsClose() const { return state_ == State::kBody && head_.bodyMode == BodyMode::kUntilClose; }

 private:
  enum class State { kStatusLine, kHeaders, kBody, kTrailers, kEnded };

  ParseStep step(std::string_view bytes);
  ParseStep readStatusLine(std::string_view bytes);
  ParseStep readField(std::string_view bytes);
  bool onHeaderField(std::string_view name, std::string_view value);
  void onHeadersEnd();
  BodyMode chooseBodyMode() const;
  ParseStep readFramedBody(std::string_view bytes);
  void passPlainBody(std::shared_ptr<common::MemBuffer>& pending);
  void end(Result result);

  HttpParseCallBack& callback_;
  const bool answers_head_;
  State state_ = State::kStatusLine;
  Result result_ = Result::kNeedMore;
  Head head_;
  size_t head_bytes_ = 0;
  uint64_t rest_ = 0;
  ChunkDecoder chunks_;
  std::optional<Boundary> boundary_;
};

}  // namespace http_client
