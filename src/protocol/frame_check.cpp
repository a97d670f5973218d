#include "protocol/frame_check.h"

#include <array>

#include "base/log.h"
#include "protocol/scrambler.h"

namespace common {
namespace {

namespace frame = vex_vp2p::frame;
using vex_vp2p::ScrambleKeys;
using vex_vp2p::Scrambler;

// `bytes` begin where the start byte should be, and `scrambler` reveals them.
int32_t frameLength(std::string_view bytes, const Scrambler& scrambler, size_t maxLength) {
  if (bytes.size() < frame::kMinLength) {
    return kFrameIncomplete;
  }
  std::array<char, frame::kLengthOffset + sizeof(uint32_t)> head{};
  scrambler.apply(bytes.substr(0, head.size()), head.data());
  const auto length = frame::loadBigEndian<uint32_t>(&head[frame::kLengthOffset]);
  if (head[0] != frame::kStartByte || length < frame::kMinLength || length > maxLength) {
    return kNotAFrame;
  }
  if (length > bytes.size()) {
    return kFrameIncomplete;
  }
  const bool closed = scrambler.apply(bytes[length - 1], length - 1) == frame::kEndByte;
  return closed ? static_cast<int32_t>(length) : kNotAFrame;
}

// Read as keys, the head 02 00 of such a frame would pass for the start of a scrambled one of
// 32 MiB, and the link would wait for the rest.
bool isPlainWithShortLength(std::string_view buffer) {
  return buffer[0] == frame::kStartByte &&
         frame::loadBigEndian<uint32_t>(&buffer[frame::kLengthOffset]) < frame::kMinLength;
}

}  // namespace

int32_t plainFrameLength(std::string_view buffer, size_t maxLength) {
  return frameLength(buffer, Scrambler(ScrambleKeys{0, 0}), maxLength);
}

int32_t maskedFrameLength(std::string_view buffer, size_t maxLength) {
  if (buffer.size() < frame::kKeySize) {
    return kFrameIncomplete;
  }
  const Scrambler scrambler(ScrambleKeys::of(buffer));
  const int32_t length = frameLength(buffer.substr(frame::kKeySize), scrambler, maxLength);
  return length > 0 ? length + static_cast<int32_t>(frame::kKeySize) : length;
}

int32_t NetCompleteFunc(std::string_view buffer, size_t maxLength) {
  const int32_t plain = plainFrameLength(buffer, maxLength);
  if (plain > 0) {
    LOG_DEBUG("origin_net_complete_func %u", buffer.size());
    return plain;
  }
  LOG_DEBUG("net_complete_func %u", buffer.size());
  if (plain == kFrameIncomplete || isPlainWithShortLength(buffer)) {
    return plain;
  }
  return maskedFrameLength(buffer, maxLength);
}

}  // namespace common
