#include <cstdlib>

#include "http_client/parse_transcript.h"

// Any bytes parse the same whole, one at a time, and split where the input says. The prefixes open the doors that
// random bytes would take long to find.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::array<std::string_view, 4> kPrefixes{
      "", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 206 OK\r\nContent-Type: multipart/byteranges; boundary=a-a\r\n\r\n"};
  if (size < 2) return 0;
  const std::string input = std::string(kPrefixes[data[0] % kPrefixes.size()]).append(data + 2, data + size);

  const std::string whole = test::ParseTranscript::of(input, input.size(), 1);
  if (whole != test::ParseTranscript::of(input, 1, 1)) std::abort();
  if (whole != test::ParseTranscript::of(input, data[1] + 1, data[0] + 1)) std::abort();
  return 0;
}
