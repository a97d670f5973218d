#pragma once

#include <cstdint>
#include <string>

namespace kelt_pcdn::main_access {

// The kinds of device that the servers tell apart.
enum class DevType : uint8_t {
  kUnknown = 0,
  kPcClient = 1,
  kPcFlash = 2,
  kPcH5 = 3,
  kAndroid = 4,
  kAndroidH5 = 5,
  kIos = 6,
  kIosH5 = 7,
  kLinux = 8,
  kRouter = 9,
  kQuivNet = 10,
  kLarkTovan = 11,
  kDirectTovan = 12,
  kSkevaOpenwrt = 13,
  kLarkRispa = 14,
  kDelMoran = 15,
  kSkevaLinux = 16,
  kAndroidTvApp = 17,
  kMac = 32,
  kIvex = 33,
};

// What is known about a device type, and about this device. Any thread.
namespace DevInfo {

constexpr DevType getDevType() { return DevType::kPcClient; }

const char* devTypeName(DevType type);
std::string devTypeString(DevType type);
const char* defaultNicName(DevType type);
std::string routerIdForDevType(DevType type);
// Folds the kinds of router into one.
DevType deviceClass(DevType type);

// These read the system's files at every call, and answer empty or 0 without them.
std::string getQuivNetDescribe();
std::string getDelMoranRouterId();
uint32_t readCpuCoreNum();
uint64_t readMemTotalKb();

}  // namespace DevInfo

}  // namespace kelt_pcdn::main_access
