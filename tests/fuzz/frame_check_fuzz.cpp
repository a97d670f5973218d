// Any bytes, as a datagram and as a TCP stream cut in two ways.
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/easy_pkg_decoder.h"
#include "protocol/frame_check.h"

namespace {

std::vector<std::string> framesOf(std::string_view stream, size_t step) {
  kelt_pcdn::main_access::EasyPkgDecoder decoder;
  std::vector<std::string> frames;
  for (size_t at = 0; at < stream.size() && !decoder.sawGarbage(); at += step) {
    decoder.append(stream.substr(at, step));
    while (const auto package = decoder.next()) frames.emplace_back(package->bytes());
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // What the check calls a frame lies within the buffer, and parses.
  if (const int32_t result = common::NetCompleteFunc(input); result > 0) {
    const auto length = static_cast<size_t>(result);
    if (length > size || !vex_vp2p::EasyPackage(length).parse(input.substr(0, length))) std::abort();
  }
  if (framesOf(input, size) != framesOf(input, 1 + size % 23)) std::abort();
  return 0;
}
