#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/download_stats.h"
#include "base/mem_buffer.h"
#include "base/utils.h"

namespace http_client {

/// Header names that differ only in case are the same name.
struct HeaderNameLess {
  using is_transparent = void;

  bool operator()(std::string_view a, std::string_view b) const {
    const auto folded = [](char c) { return static_cast<uint8_t>(kelt_pcdn::Utils::toLower(c)); };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return folded(x) < folded(y); });
  }
};

using Headers = std::map<std::string, std::string, HeaderNameLess>;

enum class HttpMethod : uint32_t { kGet = 0, kPost = 1, kHead = 2, kOptions = 3 };

/// How a request ended. An answer of 4xx or 5xx is kSuccess: the caller judges the status.
enum class HttpError : int {
  kSuccess = 0,
  kDnsFailed = 1,
  kConnectFailed = 2,
  kTimeout = 5,
  kBrokenBeforeStatus = 7,
  kUnsupportedScheme = 8,
  kNoConnection = 10,
  kMalformedResponse = 11,
  kParserOverran = 12,  ///< Reserved: the parser consumes the buffer itself, so it cannot overrun it.
  kLengthMismatch = 13,
  kBadRequest = 14,  ///< An unusable URL, or a control character in the URL or a header.
  kBadRedirect = 15,
  kBrokenInBody = 16,
  kBrokenBeforeResponse = 17,
  kBrokenInRedirect = 18,
  kBrokenInErrorBody = 19,
  kTooMuchUnparsed = 20,
  kUnexpectedData = 22,
};

/// A failure of a secure layer, -8 to -1. The client speaks no TLS, so none is ever raised.
using TlsErrno = int;

/// Speed limits are in bytes per millisecond.
inline constexpr uint32_t kNoSpeedLimit = 0xFFFFFFFF;
/// The status with which a size request to an empty resource is refused: the one answer that tells its size.
inline constexpr int kStatusRangeNotSatisfiable = 416;

struct _HttpRequest {          // NOLINT(bugprone-reserved-identifier)
  bool closeAfterUse = false;  ///< Keeps the connection out of the pool.
  std::string url;             ///< "http" only.
  HttpMethod type = HttpMethod::kGet;
  uint32_t connectTimeout = 3000;  ///< Ms until the first received byte, anew after each redirect; 0 for none.
  uint32_t timeout = 0;            ///< Ms of silence allowed after that; 0 for no limit.
  uint32_t maxRecvSpeed = kNoSpeedLimit;
  uint32_t maxSendSpeed = kNoSpeedLimit;
  int64_t rangeStart = -1;     ///< Below 0: no range.
  int64_t rangeEnd = 0;        ///< Inclusive; below 0: to the end.
  bool isGetFileSize = false;  ///< With a range: asks for the first byte only.
  bool isFollow = true;        ///< Follows redirects, and delivers only the bodies of 200 and 206.
  std::string body;
  bool use302Cache = true;
  Headers extOption;  ///< Further request headers.
};

/// One piece of a body. The headers, the length and firstPktCost come with the first piece only.
struct _HttpResponse {  // NOLINT(bugprone-reserved-identifier)
  uint32_t id = 0;
  int64_t contentLength = -1;  ///< Of a 2xx body that "Content-Length" delimits.
  int32_t status = 0;
  std::shared_ptr<common::MemBuffer> data;  ///< Null only with the headers of a 416 to a size request.
  Headers headers;
  uint32_t redirectCost = 0;  ///< Ms from the first connect to the last redirect.
  uint32_t firstPktCost = 0;  ///< Ms from the connect to the first received byte.
};

/// Called on the client's thread with its lock held: post the news and return. A callback may add and cancel requests.
class IHttpCallback {
 public:
  virtual void OnHttpResponse(const std::shared_ptr<_HttpResponse>& response) = 0;
  virtual void OnTlsError(uint32_t id, TlsErrno code) = 0;
  /// Exactly once, unless the request was cancelled. `errReason` is always empty; `httpCode` is the last status, or 0.
  virtual void OnHttpDone(uint32_t /*id*/, HttpError /*errCode*/, const std::string& /*errReason*/, int /*httpCode*/,
                          const common::PieceStat& /*stat*/) {}

 protected:
  ~IHttpCallback() = default;
};

}  // namespace http_client
