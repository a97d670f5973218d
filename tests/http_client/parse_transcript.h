/*
 * Turns a parser run into one string, so that a test can compare the same input cut at different
 * places. The text holds the status code, the X headers, a colon, the body and an ending that
 * tells how the parse finished.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "http_client/parse/http_parser.h"

namespace test {

/// All that the parser reports of `input`, fed `first` bytes and then `step` at a time, as one text.
class ParseTranscript : private http_client::HttpParseCallBack {
 public:
  static std::string of(std::string_view input, size_t first, size_t step) {
    using Result = http_client::HttpParser::Result;
    ParseTranscript transcript;
    http_client::HttpParser parser(transcript);
    std::shared_ptr<common::MemBuffer> pending;
    Result result = Result::kNeedMore;
    // The first piece has its own size, which lets a test move one cut through the input. A step
    // of 0 would never finish.
    for (size_t count = first; result == Result::kNeedMore && !input.empty(); count = step) {
      const std::string_view piece = input.substr(0, count);
      input.remove_prefix(piece.size());
      if (!pending) pending = std::make_shared<common::MemBuffer>();
      pending->append(piece);
      result = parser.execute(pending);
    }

    if (result != Result::kComplete) return transcript.text_ + (result == Result::kMalformed ? " bad" : " more");
    // Bytes after the message count whether still buffered or not yet fed, so the cut does not
    // matter: three of them give " end+++".
    const size_t extra = input.size() + (pending ? pending->length() : 0);
    return transcript.text_ + (parser.head().keepAlive ? " end" : " end,close") + std::string(extra, '+');
  }

 private:
  void onHttpStatusLine(char, char, int code, std::string_view) override { text_ += std::to_string(code); }
  void onHttpHeader(std::string_view name, std::string_view value) override {
    if (name.starts_with("X")) text_ += kelt_pcdn::formatText("[%s=%s]", name, value);
  }
  bool onHttpHeadersComplete() override {
    text_ += ":";
    return true;
  }
  void onHttpData(std::shared_ptr<common::MemBuffer> data) override { text_ += data->view(); }
  void onHttpPartData(int index, std::string_view data) override {
    // Marks only a change of part. As part_ starts at 0, data for parts 0, 0, 1 gets a single
    // mark, <1>.
    if (std::exchange(part_, index) != index) text_ += kelt_pcdn::formatText("<%d>", index);
    text_ += data;
  }

  std::string text_;
  int part_ = 0;
};

}  // namespace test
