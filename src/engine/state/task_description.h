#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "http_client/http_types.h"

namespace kelt_pcdn::main_access {

// A number of a request that is not set holds all ones, not 0.
inline constexpr uint32_t kUnset32 = UINT32_MAX;
inline constexpr uint64_t kUnset64 = UINT64_MAX;

inline constexpr uint32_t kInvalidTaskId = UINT32_MAX;

// The option that tells the kinds of task apart, and its values.
inline constexpr char kBizIdOption[] = "bizid";
inline constexpr std::string_view kResTaskBiz = "res_task";
inline constexpr std::string_view kApkTaskBiz = "apk_task";
inline constexpr std::string_view kApkBreakpointBiz = "apk_task_breakpoint";

// One requested task. An engine object fills it in and the API layer completes it; from then on it
// belongs to "pcdn_main".
struct TaskDescription {
  // Whether the request makes sense; logs why not.
  bool Check() const;
  // Takes the file name from the URL, unless one was given.
  void parseUrl();
  // The resource id depends on the billing id and the file name only.
  void makeResId();

  const std::string& getResId() const { return resId; }
  uint32_t getTaskId() const { return taskId; }
  uint64_t getBillId() const { return billId; }
  void setTaskId(uint32_t id) { taskId = id; }
  void setBillId(uint64_t id) { billId = id; }

  // These are empty when absent. Host and cache key are looked up in the headers, then the options.
  std::string getOption(const std::string& name) const;
  std::string getBizId() const { return getOption(kBizIdOption); }
  std::string getStreamFlag() const { return getOption("ZUKPCDNStreamFlag"); }
  std::string getCacheKey() const { return headerOrOption("ZUKPCDNCacheKey"); }
  std::string getHost() const { return headerOrOption("Host"); }

  void swap(TaskDescription& other) noexcept;
  bool operator==(const TaskDescription& other) const;

  uint32_t appId = 0;
  std::string url;
  std::string fileName;  // the whole URL when that names no file, so mask it in a log line
  uint64_t rangeStart = kUnset64;
  uint64_t rangeEnd = kUnset64;   // inclusive; unset for an open end
  int64_t fileSize = -1;          // until it is learnt
  uint32_t timeout = kUnset32;    // ms
  uint32_t downSpeed = kUnset32;  // bytes per second
  bool isUrgent = false;
  http_client::Headers headers;  // sent with HTTP requests
  std::map<std::string, std::string> options;
  std::string resId;
  uint32_t taskId = 0;
  uint64_t billId = 0;

 private:
  std::string headerOrOption(const std::string& name) const;
};

}  // namespace kelt_pcdn::main_access
