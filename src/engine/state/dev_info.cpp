#include "engine/state/dev_info.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/utils.h"
#include "platform/file.h"
#include "platform/process.h"

namespace kelt_pcdn::main_access::DevInfo {

namespace {

constexpr char kCpuInfoPath[] = "/proc/cpuinfo";
constexpr char kMemInfoPath[] = "/proc/meminfo";
constexpr char kNodeIdPath[] = "/tmp/node_id";
constexpr size_t kMaxNodeIdLength = 127;

struct DeviceNames {
  DevType type;
  const char* name;
  const char* text;
  const char* nic;
};

// The spellings are those that the servers know.
constexpr DeviceNames kDevices[] = {
    {DevType::kUnknown, "UNKOWN", "UNKNOW", "eth0"},
    {DevType::kPcClient, "PC_CLIENT", "PC_CLIENT", "lan"},
    {DevType::kPcFlash, "PC_FLASH", "PC_FLASH", "lan"},
    {DevType::kPcH5, "PC_H5", "PC_H5", "lan"},
    {DevType::kAndroid, "ANDROID", "", "wlan0"},
    {DevType::kAndroidH5, "ANDROID_H5", "", "wlan0"},
    {DevType::kIos, "IOS", "IOS", "en0"},
    {DevType::kIosH5, "IOS_H5", "IOS", "en0"},
    {DevType::kLinux, "LINUX", "LINUX", "eth0"},
    {DevType::kRouter, "ROUTER", "ROUTER", "eth0"},
    {DevType::kQuivNet, "QUIVNET", "", "br-lan"},
    {DevType::kLarkTovan, "LARK_TOVAN", "LARK_TOVAN", "eth0"},
    {DevType::kDirectTovan, "DIECT_TOVAN", "DIRECT_TOVAN", "eth0"},
    {DevType::kSkevaOpenwrt, "SKEVA_OPENWRT", "SKEVA_OPENWRT", "br-lan"},
    {DevType::kLarkRispa, "LARK_RISPA", "LARK_RISPA", "eth0"},
    {DevType::kDelMoran, "DELMORAN", "DELMORAN", "eth0"},
    {DevType::kSkevaLinux, "SKEVA_LINUX", "SKEVA_LINUX", "eth0"},
    {DevType::kAndroidTvApp, "ANDROID_TV_APP", "", "wlan0"},
    {DevType::kMac, "MAC", "MAC", "en0"},
    {DevType::kIvex, "IVEX", "UNKNOW", "eth0"},
};

const DeviceNames& namesOf(DevType type) {
  for (const DeviceNames& device : kDevices) {
    if (device.type == type) return device;
  }
  return kDevices[0];
}

// The values of the lines "key...: value" of a system file.
std::vector<std::string> readValues(const char* path, std::string_view key) {
  std::string contents;
  if (platform::readWholeFile(path, contents) != 0) {
    LOG_ERROR("[main] %d open %s failed", __LINE__, path);
    return {};
  }
  std::vector<std::string> lines;
  Utils::split(lines, contents, "\n");
  std::vector<std::string> values;
  for (const std::string_view line : lines) {
    if (line.starts_with(key)) values.emplace_back(Utils::trim(line.substr(line.find(':') + 1)));
  }
  return values;
}

}  // namespace

const char* devTypeName(DevType type) { return namesOf(type).name; }

std::string devTypeString(DevType type) {
  return type == DevType::kQuivNet ? getQuivNetDescribe() : namesOf(type).text;
}

const char* defaultNicName(DevType type) { return namesOf(type).nic; }

std::string routerIdForDevType(DevType type) { return type == DevType::kDelMoran ? getDelMoranRouterId() : ""; }

DevType deviceClass(DevType type) {
  if (type >= DevType::kRouter && type <= DevType::kSkevaLinux) return DevType::kRouter;
  return type <= DevType::kAndroidTvApp || type == DevType::kMac ? type : DevType::kUnknown;
}

std::string getQuivNetDescribe() {
  const auto values = readValues(kCpuInfoPath, "machine");
  return values.empty() ? "" : values.front();
}

std::string getDelMoranRouterId() {
  std::string id;
  if (const int error = platform::readWholeFile(kNodeIdPath, id); error != 0) {
    LOG_WARN("[main] open file failed, fileName %s, err %s", kNodeIdPath, platform::errorText(error));
    return {};
  }
  id.resize(std::min({id.size(), id.find('\n'), kMaxNodeIdLength}));
  LOG_INFO("[main] delmoran deviceId %s", id);
  return id;
}

uint32_t readCpuCoreNum() { return static_cast<uint32_t>(readValues(kCpuInfoPath, "processor").size()); }

uint64_t readMemTotalKb() {
  const auto values = readValues(kMemInfoPath, "MemTotal");
  return values.empty() ? 0 : Utils::strToUint64(values.front());
}

}  // namespace kelt_pcdn::main_access::DevInfo
