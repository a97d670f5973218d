#include "protocol/frame_check.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"

namespace common {
namespace {

using test::frameOf;
using test::hex;
using test::scrambled;

// 20 bytes that begin like a frame with this length field and otherwise consist of end bytes.
std::string claiming(const char* lengthHex) { return hex("02") + hex(lengthHex) + std::string(15, '\x03'); }

TEST(FrameCheck, TellsWholeFramesFromPartsAndFromGarbage) {
  const std::string frame = frameOf(1);
  const struct {
    const char* what;
    std::string buffer;
    int32_t expected;
  } cases[] = {
      {"nothing", "", 0},
      {"too little to judge", std::string(15, 'x'), 0},
      {"too little to judge as scrambled", std::string(17, 'x'), 0},
      {"garbage", std::string(18, 'x'), -1},
      {"a frame", frame, 16},
      {"a frame and the start of the next", frame + frame.substr(0, 3), 16},
      {"the start of a long frame", claiming("000186a0"), 0},
      {"the start of the longest frame", claiming("08000000"), 0},
      {"a length beyond that", claiming("08000001"), -1},
      {"a length that is negative when signed", claiming("ffffffff"), -1},
      {"length 0", claiming("00000000"), -1},
      {"length 15", claiming("0000000f"), -1},
      {"length 6 in 16 bytes", claiming("00000006").substr(0, 16), -1},
      {"a scrambled frame", scrambled(frame), 18},
      {"a scrambled frame of odd length and more", scrambled(frameOf(1, "x")) + "more", 19},
      {"a scrambled frame less its last byte", scrambled(frameOf(1, "xx")).substr(0, 19), 0},
      {"scrambled, length 0", scrambled(claiming("00000000")), -1},
      {"scrambled, length 15", scrambled(claiming("0000000f")), -1},
      {"scrambled, too long", scrambled(claiming("08000001")), -1},
      {"scrambled, no end byte", scrambled(frame.substr(0, 15) + 'x'), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(NetCompleteFunc(c.buffer), c.expected) << c.what;

  EXPECT_EQ(plainFrameLength(frame.substr(0, 15) + 'x'), -1);
}

}  // namespace
}  // namespace common
