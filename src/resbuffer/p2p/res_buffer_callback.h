#pragma once

#include <cstdint>
#include <string_view>

namespace kelt_pcdn::main_access {

/// How a request to a peer-side buffer stands. All but kMore are its last word.
enum class IoCode : uint32_t {
  kDone = 0,
  kFailed = 9,    ///< Also at the last attempt.
  kMore = 12,     ///< A part is done, and another call follows.
  kDropped = 13,  ///< The buffer is being destroyed.
};

/// Hears of a buffer's finished input and output, on "pcdn_resbuffer".
class IResBufferCallback {
 public:
  virtual ~IResBufferCallback() = default;

  /// `data` lasts for the call.
  virtual void readCallback(uint64_t taskId, std::string_view data, IoCode code) = 0;
  virtual void writeCallback(uint64_t taskId, uint64_t remaining, IoCode code) = 0;
  virtual void checkCompleteCallback(uint64_t taskId, bool complete, IoCode code) = 0;
};

}  // namespace kelt_pcdn::main_access
