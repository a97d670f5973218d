/*
 * Feeds HTTP responses to the parser and compares what it reports, written down as one line of
 * text, with the expected line. Each input goes in byte by byte first and is then cut in two at
 * every position, so a result that depends on where the network splits the data shows up.
 */
#include <gtest/gtest.h>

#include "http_client/parse_transcript.h"

namespace http_client {
namespace {

TEST(HttpParser, GivesTheSameResultWhereverItsInputIsSplit) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n";
  // The boundary itself starts with a dash, so its delimiter is "---a-b" and a body with runs of
  // dashes can match it halfway and then fail.
  const std::string multipart = ok + "Content-Type: multipart/byteranges; boundary=-a-b\r\n\r\n";
  // A transcript gives the status, other headers in brackets, the body after a colon and then the
  // outcome; "+" marks input left over, like the "!" behind a body of two bytes.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit length holds, and the chunk size of
  // 17 hex digits would wrap to 1 in 64 bits.
  const std::pair<std::string, std::string> cases[] = {
      // The status line
      {"HTTP/1.0 204 \r\nContent-Length: 5\r\n\r\n", "204: end,close"},
      {"HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\n\r\n", "304: end"},
      {"HTTP/1.1 200\r\n\r\n", " bad"},
      {"HTTP/1.1 099 Low\r\n\r\n", " bad"},
      {"HTTP/1.1 200 " + std::string(120, 'x') + "\r\n\r\n", " bad"},
      {"HTTP/1.1 100 Go on\r\nContent-Length: 9\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx", "100200:x end"},
      // Headers and lengths
      {ok + "X:  a\r\n\tb\r\nX-Empty:\r\nconnection: Close\r\nContent-Length: 2\r\n\r\nab!",
       "200[X=a\r\n\tb][X-Empty=]:ab end,close+"},
      {ok + "No colon\r\n\r\n", "200 bad"},
      {ok + "X: a\rb\r\n\r\n", "200 bad"},
      {ok + "Content-Length-Limit: 1\r\n\r\nall of it", "200:all of it more"},
      {ok + "Content-Length:\r\n7: x\r\n\r\n", "200 bad"},
      {ok + "Content-Length: -2\r\n\r\n", "200 bad"},
      {ok + "Content-Length: 9223372036854775808\r\n\r\n", "200 bad"},
      {ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", "200 bad"},
      // Chunks
      {chunked + "\r\n2;x=y\r\nab\r\nA\r\n0123456789\r\n0\r\n\r\n", "200:ab0123456789 end"},
      {chunked + "\r\n1\r\na\r\n0\r\nX: 1\r\nContent-Length: x\r\n\r\n", "200:a[X=1] end"},
      {chunked + "Trailer: X\r\n\r\n0\r\n\r\n", "200: end"},
      {chunked + "\r\n1\r\nab\r\n", "200:a bad"},
      {chunked + "\r\n1\r\na\r\n\r\n5\r\n", "200:a bad"},
      {chunked + "\r\n-1\r\n", "200: bad"},
      {chunked + "\r\n10000000000000001\r\na", "200: bad"},
      // Parts
      {multipart + "preamble\r\n---a-b \r\none---a----a-b\r\n--a-b two\r\n---a-b--\r\n",
       "200:<1>one---a-<2>--a-b two\r\n end"},
      {multipart + "---a-b\r\none\r\n---a-bc\r\n", "200:<1>one\r\n bad"},
      {ok + "Content-Type: multipart/byteranges; boundary=\"" + std::string(70, '-') + "\"\r\n\r\n" +
           std::string(74, '-') + "\r\n",
       "200: end"},
  };
  for (const auto& [input, transcript] : cases) {
    EXPECT_EQ(test::ParseTranscript::of(input, 1, 1), transcript) << input;
    // The last round, with the split at the full size, feeds the input uncut.
    for (size_t split = 1; split <= input.size(); ++split) {
      ASSERT_EQ(test::ParseTranscript::of(input, split, input.size()), transcript) << input << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace http_client
