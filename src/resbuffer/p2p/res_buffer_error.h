#pragma once

#include <cstdint>

#include "resbuffer/res_buffer_result.h"

namespace kelt_pcdn::main_access {

/// The codes that the peer-side buffers put in a ResBufferResult, besides those of file errors.
enum class ResBufferError : uint32_t {
  kRangeOutsideResource = 6105,
  kCreated = 9001,  ///< No failure: see ResBufSpec::reportCreated.
  kInsufficientCache = 333781,
  kNoSuchBuffer = 333782,
  kBadResStatus = 333784,
  kInvalidRange = 333785,
  kResourceModified = 333786,
  kNoEngine = 333787,
  kDiskTooFull = 333788,
  kNoWindow = 333789,
  kRangeTooSmall = 333790,
  kP2pClosed = 333791,
};

inline ResBufferResult fatalResult(ResBufferError error, const char* message) {
  return {.fatal = true, .code = static_cast<uint32_t>(error), .message = message};
}

/// A call that changed nothing and leaves the buffer usable.
inline ResBufferResult refusedResult(const char* message) {
  return {.fatal = false, .code = ResBufferResult::kFailed, .message = message};
}

}  // namespace kelt_pcdn::main_access
