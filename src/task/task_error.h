#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

// A task error is a class ORed with a 16-bit detail. The API layer maps it to the code that the host sees.
enum class TaskErrorClass : uint32_t {
  kTask = 0x10000,      // detail: see TaskError and cacheWriteErrorCode
  kHttp = 0x21000,      // detail: the HTTP client's code (1 to 22), an HTTP status or a RangeError
  kTls = 0x22000,       // detail: the negated TLS error (1 to 8)
  kSeed = 0x23000,      // detail: the entry's code
  kP2pNode = 0x41000,   // detail: the transfer's result or RangeError::kNoPeer
  kPcdnNode = 0x42000,  // the same
};

// The whole codes of the errors that a task or its manager raises itself.
enum class TaskError : uint32_t {
  kAlreadyExists = 0x10001,
  kRequestTimeout = 0x10002,
  kTooManyTasks = 0x10003,
  kNoRangeEnd = 0x10006,
  kNoDataTimeout = 0x10008,
  kDeniesService = 0x10009,  // the data time-out, when the tracker asks for this code instead
  kResendRefused = 0x10065,
  kCacheWriteFailed = 0x10096,  // a cache result that has no code of its own
};

// Why a range failed, when neither the HTTP client nor a peer transfer says so.
enum class RangeError : uint32_t {
  kBeyondFileSize = 2001,
  kNoPeer = 2006,  // no channel, no peer, or none in time
  kFileSizeChanged = 2009,
};

constexpr uint32_t errorCode(TaskError error) { return static_cast<uint32_t>(error); }

constexpr uint32_t errorCode(RangeError error) { return static_cast<uint32_t>(error); }

constexpr uint32_t errorCode(TaskErrorClass errorClass, uint32_t detail) {
  return static_cast<uint32_t>(errorClass) | (detail & 0xFFFF);
}

// The task error for a write that the cache refused with `result`: -1 to -48 become the details 101 to 148.
constexpr uint32_t cacheWriteErrorCode(int result) {
  if (result >= 0 || result < -48) return errorCode(TaskError::kCacheWriteFailed);
  return errorCode(TaskErrorClass::kTask, static_cast<uint32_t>(100 - result));
}

}  // namespace kelt_pcdn::main_access
