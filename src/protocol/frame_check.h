#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/frame_layout.h"

// Whether a buffer begins with a whole frame. Each function answers the number of bytes to take
// from the buffer (the keys of a scrambled frame included) or one of the two constants. A length
// field above `maxLength` is garbage, not a frame still on its way. They look at the head and at
// the end byte only.
namespace common {

inline constexpr int32_t kFrameIncomplete = 0;
inline constexpr int32_t kNotAFrame = -1;

int32_t plainFrameLength(std::string_view buffer, size_t maxLength = vex_vp2p::frame::kMaxLength);
int32_t maskedFrameLength(std::string_view buffer, size_t maxLength = vex_vp2p::frame::kMaxLength);

/// Either form.
int32_t NetCompleteFunc(std::string_view buffer, size_t maxLength = vex_vp2p::frame::kMaxLength);

}  // namespace common
