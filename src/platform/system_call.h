#pragma once

#include <cerrno>

#include "platform/descriptor.h"

// Private to this folder.
namespace platform {

/// Makes a call that answers a count or -1, again when a signal interrupts it.
template <typename Call>
IoResult systemCall(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0) return {.count = static_cast<size_t>(result)};
    if (errno != EINTR) return {.error = errno};
  }
}

/// 0 or the errno value, from a call's 0 or -1.
inline int errorOf(int result) { return result < 0 ? errno : 0; }

}  // namespace platform
