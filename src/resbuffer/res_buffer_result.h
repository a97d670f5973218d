#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace kelt_pcdn::main_access {

/// The outcome of an operation on a resource buffer or its index.
struct ResBufferResult {
  /// A failure that has no code of its own.
  static constexpr uint32_t kFailed = 1;
  /// The class of the codes whose low 16 bits are an errno value.
  static constexpr uint32_t kFileError = 0x50000;

  bool fatal = false;  ///< The task cannot go on. Without it, a failure is one that the caller may survive.
  uint32_t code = 0;
  std::string message;

  bool ok() const { return code == 0; }

  /// Fatal, with the system's words for the errno value.
  static ResBufferResult fileError(int error) {
    return {true, (static_cast<uint32_t>(error) & 0xFFFF) | kFileError, platform::errorText(error)};
  }
};

}  // namespace kelt_pcdn::main_access
