#pragma once

#include <string>
#include <string_view>

#include "http_client/http_types.h"

namespace http_client {

/// False when a control character in the URL or a header would let it write lines of its own into the request.
bool isSafeToSend(std::string_view url, const Headers& headers);

/// The request line and the headers, up to and including the empty line. Blanks in the target are percent-encoded.
std::string requestText(HttpMethod method, std::string_view target, const Headers& headers);
/// The same without secrets.
std::string loggableRequestText(HttpMethod method, std::string_view target, Headers headers);

}  // namespace http_client
