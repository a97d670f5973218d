#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

// The result code of a peer-list answer. The tracker may send others than those named here.
enum class TrackerResult : int32_t {
  kOk = 0,
  kNoResource = -2001,
  kRejected = -2005,
  kForbidden = -2006,
  kBusy = -2007,
  kNoPeer = -2017,
  kNotSent = -2025,      // our own: there was no link to send the query on
  kQualifiedOk = -2100,  // -2100 down to -2199 are answers as good as kOk
  kQualifiedOkLast = -2199,
  kNone = 0x7fffffff,  // our own: no answer yet
};

constexpr bool isSuccess(TrackerResult code) {
  return code == TrackerResult::kOk || (code <= TrackerResult::kQualifiedOk && code >= TrackerResult::kQualifiedOkLast);
}

// Asking again about the resource is pointless.
constexpr bool isFinalRefusal(TrackerResult code) {
  return code == TrackerResult::kNoResource || code == TrackerResult::kRejected || code == TrackerResult::kForbidden;
}

}  // namespace kelt_pcdn::main_access
