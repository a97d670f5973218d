#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_stamp.h"
#include "platform/process.h"
#include "platform/random.h"

namespace kelt_pcdn {

inline uint32_t getPid() { return platform::processId(); }

/// Small stateless helpers. Bad input gives 0, the fallback or false.
namespace Utils {

// Time

/// Whole units from start to end; 0 when any argument is 0 or start is the later one.
constexpr uint32_t elapsed(uint32_t start, uint32_t end, uint32_t unit) {
  return start == 0 || end == 0 || unit == 0 || isTimeAfter(start, end) ? 0 : (end - start) / unit;
}
constexpr uint32_t secondsToMs(uint32_t seconds) { return seconds * 1000; }
constexpr uint32_t minutesToMs(uint32_t minutes) { return minutes * 60000; }

// Arithmetic

constexpr uint32_t diffOrZero(uint32_t from, uint32_t to) { return from < to ? to - from : 0; }
constexpr uint32_t safeDiv(uint32_t a, uint32_t b, uint32_t fallback) { return b != 0 ? a / b : fallback; }
constexpr uint64_t safeDiv64(uint64_t a, uint64_t b, uint64_t fallback) { return b != 0 ? a / b : fallback; }
constexpr uint32_t safeMod(uint32_t a, uint32_t b, uint32_t fallback) { return b != 0 ? a % b : fallback; }
constexpr uint64_t safeMod64(uint64_t a, uint64_t b, uint64_t fallback) { return b != 0 ? a % b : fallback; }
constexpr double safeDivFloat(double a, double b) { return b != 0 ? a / b : 0; }

constexpr uint32_t percent(uint64_t part, uint64_t whole) {
  return static_cast<uint32_t>(safeDiv64(part * 100, whole, 0));
}
constexpr uint32_t perTenThousand(uint64_t part, uint64_t whole) {
  return static_cast<uint32_t>(safeDiv64(part * 10000, whole, 0));
}
/// What `part` leaves of 100 percent: a loss rate from the received and sent counts.
constexpr uint32_t percentRest(uint64_t part, uint64_t whole) { return part > whole ? 0 : 100 - percent(part, whole); }
constexpr uint32_t growthPercent(uint64_t a, uint64_t b) { return a > b ? percent(a - b, b) : 0; }
constexpr uint32_t growthPerTenThousand(uint64_t a, uint64_t b) { return a > b ? perTenThousand(a, b) : 0; }

/// Unlike std::clamp it allows bounds that cross, as pushed ones may: then `high` wins.
constexpr void clamp(uint32_t& value, uint32_t low, uint32_t high) {
  if (value < low) value = low;
  if (value > high) value = high;
}

inline bool randomHit(uint32_t percentage) { return platform::randomBelow(100) < percentage; }

// Numbers and text

inline std::string int32ToStr(int32_t value) { return std::to_string(value); }
inline std::string uint32ToStr(uint32_t value) { return std::to_string(value); }
inline std::string int64ToStr(int64_t value) { return std::to_string(value); }
inline std::string uint64ToStr(uint64_t value) { return std::to_string(value); }

// The leading decimal number, after any white space; 0 without one, the type's limit beyond it.
uint32_t strToUint32(std::string_view text);
uint64_t strToUint64(std::string_view text);
int32_t strToInt(std::string_view text);
int64_t strToInt64(std::string_view text);

// The number must fit, and end the text or be followed by white space. Otherwise false, and `out` is 0.
bool strToU32Strict(uint32_t& out, std::string_view text, int base = 10);
bool strToI32Strict(int32_t& out, std::string_view text, int base = 10);
bool strToU64Strict(uint64_t& out, std::string_view text, int base = 10);
bool strToI64Strict(int64_t& out, std::string_view text, int base = 10);
bool strToDoubleStrict(double& out, std::string_view text);

std::string ipToString(uint32_t ipv4);
inline std::string inetNtoa(uint32_t ipv4) { return ipToString(ipv4); }
/// The six low bytes, least significant first.
std::string getMacAddrString(uint64_t mac);

/// Keeps empty pieces, so there is always at least one.
void split(std::vector<std::string>& out, std::string_view text, std::string_view separator);
// These drop empty pieces. False for an empty text or separator.
bool splitString(std::string_view text, std::string_view separator, std::set<std::string>& out);
bool splitToUint32(std::string_view text, std::string_view separator, std::vector<uint32_t>& out);
bool splitToUint64(std::string_view text, std::string_view separator, std::vector<uint64_t>& out);

// ASCII only, whatever the host's locale.
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equalsIgnoreCase(std::string_view a, std::string_view b);
/// Without leading and trailing white space.
std::string_view trim(std::string_view text);

/// "bytes=START-END"; an open end reads as 0.
bool parseRange(std::string_view text, uint64_t& start, uint64_t& end);
/// "bytes START-END/TOTAL".
bool parseContentRange(std::string_view text, uint64_t& start, uint64_t& end, uint64_t& total);

std::string hexEncode(std::string_view bytes);
inline std::string bytesToHex(std::string_view bytes) { return hexEncode(bytes); }
bool hexDecode(std::string_view text, std::string& out);
std::string urlEncode(std::string_view text);
std::string urlDecode(std::string_view text);

// Files

bool isFileExist(const std::string& path);
/// With all missing parents. A missing path without any "/" is refused.
bool createDirectories(const std::string& path);
/// Answers whether the file existed.
bool unlinkFile(const std::string& path);
/// -1 when it cannot be told.
int64_t getFileSize(const std::string& path);

// Marks for what must not happen. A guest in the host's process does not abort, so they have no effect.
constexpr void debugAssert(bool /*condition*/) {}
constexpr void debugAssertFail() {}

}  // namespace Utils
}  // namespace kelt_pcdn
