#include "engine/state/sdk_info.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/task_description.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/random.h"
#include "protocol/field_types.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr char kPeerIdFile[] = "/vodPcdnBRixPeerId.log";
constexpr char kReportStampFile[] = "/vodPcdnBRixreportLogStamp.log";
constexpr uint64_t kFirstTestPeerId = 11111;
constexpr uint64_t kSecondTestPeerId = 22222;
constexpr int kMacBits = 48;
constexpr uint64_t kMacMask = (uint64_t{1} << kMacBits) - 1;

// An identity file holds one number, in the machine's byte order.
using NumberBytes = std::array<char, sizeof(uint64_t)>;

// 0 on failure. `caller` heads the log line.
uint64_t readNumber(const std::string& path, const char* caller) {
  platform::File file;
  if (const int error = file.open(path, platform::File::Mode::kReadWrite); error != 0) {
    LOG_ERROR("[main] %s failed, open file failed, filePath %s err %s", caller, path, platform::errorText(error));
    return 0;
  }
  NumberBytes bytes{};
  if (const auto read = file.readAt(0, bytes); read.count != bytes.size()) {
    LOG_ERROR("[main] %s failed, read file failed, filePath %s err %s", caller, path, platform::errorText(read.error));
    return 0;
  }
  return std::bit_cast<uint64_t>(bytes);
}

// A failure is only logged, under the names `caller` and `label`: the engine runs without the file.
void writeNumber(const std::string& path, platform::File::Mode mode, uint64_t number, const char* caller,
                 const char* label) {
  const auto bytes = std::bit_cast<NumberBytes>(number);
  platform::File file;
  int error = file.open(path, mode);
  if (error == 0) error = file.writeAt(0, {bytes.data(), bytes.size()});
  if (error != 0) {
    LOG_ERROR("[main] %s failed, %s file failed, %s %llu filePath %s err %s", caller, file.isOpen() ? "write" : "open",
              label, number, path, platform::errorText(error));
  }
}

}  // namespace

SdkInfo::SdkInfo() { setDevType(DevInfo::getDevType()); }

void SdkInfo::init(const SdkInitParam& param) {
  param_ = param;
  network_type_ = param.curNetState;
  enable_p2p_ = param.isEnableP2p;
  if (param.mac != 0) mac_addr_ = Utils::getMacAddrString(param.mac);

  // The working directory holds the identity files; the identity directory takes them only when that one cannot be
  // made, since the engine always has a working directory of its own or the host's.
  const bool workingDirUsable = !param.logDir.empty() && Utils::createDirectories(param.logDir);
  const std::string& dir = workingDirUsable ? param.logDir : param.settings.identityDir;
  Utils::createDirectories(dir);
  initPeerId(dir);
  initReportLogStamp(dir);
  LOG_INFO(
      "[main] vodBRix, sdkInfo init myId %llu appId %u networkType %s version %u buildNO 0 uuid %s nicNmae %s "
      "macAddr %s devType %s usableDiskSize %llu enableP2p %d",
      my_id_, getAppId(), getNetworkTypeName(), getVersion(), getUuid(), device_.nicName, mac_addr_, device_.typeName,
      getUsableDiskSize(), isEnableP2p());
}

void SdkInfo::initPeerId(const std::string& dir) {
  switch (param_.testPeerMode) {
    case SdkInitParam::TestPeerMode::kFirst: my_id_ = kFirstTestPeerId; return;
    case SdkInitParam::TestPeerMode::kSecond: my_id_ = kSecondTestPeerId; return;
    case SdkInitParam::TestPeerMode::kOff: break;
  }
  const std::string path = dir + kPeerIdFile;
  LOG_INFO("[main] peerIdFilePath %s", path);
  if (Utils::isFileExist(path)) {
    my_id_ = readNumber(path, "readPeerIdFromeFile");
    if (checkPeerId(my_id_)) return;
  }
  my_id_ = generatePeerId();
  if (Utils::isFileExist(dir)) {
    writeNumber(path, platform::File::Mode::kOpenOrCreate, my_id_, "writePeerIdToFile", "peerId");
  }
}

// Only the MAC shows that the file was not copied from another device; without one, every start has a new id.
bool SdkInfo::checkPeerId(uint64_t id) const {
  if (mac_addr_.empty()) return false;
  if (id != 0 && (id & kMacMask) == (param_.mac & kMacMask)) return true;
  LOG_ERROR("[main] checkPeerId failed, peerId %llu macAddr %llu -%s", id, param_.mac, mac_addr_);
  return false;
}

uint64_t SdkInfo::generatePeerId() const {
  const uint64_t random = platform::random15();
  if (mac_addr_.empty()) {
    const uint64_t perProcess = (reinterpret_cast<uintptr_t>(this) >> 4) & 0xFFFF;
    return (uint64_t{nowMs()} << 32) + (random << 16) + perProcess;
  }
  const uint64_t id = random << kMacBits | (param_.mac & kMacMask);
  LOG_INFO("[main] rand %u, mac %s peerId %llu 0x%016llx", random, mac_addr_, id, id);
  return id;
}

void SdkInfo::initReportLogStamp(const std::string& dir) {
  report_stamp_path_ = dir + kReportStampFile;
  LOG_INFO("[main] reportLogStampFilePath %s", report_stamp_path_);
  if (Utils::isFileExist(report_stamp_path_)) {
    report_log_stamp_ = readNumber(report_stamp_path_, "readReportLogStampToFile");
  } else {
    setReportLogStamp(0);
  }
}

void SdkInfo::setReportLogStamp(uint64_t stamp) {
  report_log_stamp_ = stamp;
  writeNumber(report_stamp_path_, platform::File::Mode::kTruncate, stamp, "writeReportLogStampToFile",
              "m_reportLogStamp");
}

void SdkInfo::setLoginInfo(std::string_view token, uint8_t isp, uint8_t province) {
  isp_ = isp;
  province_ = province;
  AutoLock guard(lock_);
  token_ = token;
}

vex_vp2p::PeerIdent SdkInfo::getPeerIdent() const {
  AutoLock guard(lock_);
  return {.sdkVersion = getVersion(), .appId = getAppId(), .peerId = my_id_, .token = token_};
}

const char* SdkInfo::getNetworkTypeName() const {
  switch (getNetworkType()) {
    case PcdnNetworkState::kNotReachable: return "NOT_REACHABLE";
    case PcdnNetworkState::kMobile: return "4G";
    case PcdnNetworkState::kWifi: return "WIFI";
  }
  return "ERROR";
}

LocalAddr SdkInfo::getLocalAddr() const {
  AutoLock guard(lock_);
  return addr_;
}

void SdkInfo::setTaskType(std::string_view bizId) {
  if (bizId == kApkTaskBiz || bizId == kApkBreakpointBiz) {
    task_type_ = TaskType::kApk;
  } else if (bizId == kResTaskBiz) {
    task_type_ = TaskType::kRes;
  } else if (bizId == "back_to_source") {
    task_type_ = TaskType::kBackToSource;
  }
}

uint8_t SdkInfo::getDevType() const {
  AutoLock guard(lock_);
  return static_cast<uint8_t>(device_.type);
}

void SdkInfo::setDevType(DevType type) {
  AutoLock guard(lock_);
  device_ = {type, DevInfo::devTypeString(type), DevInfo::defaultNicName(type), DevInfo::routerIdForDevType(type)};
}

uint32_t SdkInfo::getCpuCoreNum() const {
  AutoLock guard(lock_);
  if (!cpu_cores_) cpu_cores_ = DevInfo::readCpuCoreNum();
  return *cpu_cores_;
}

uint32_t SdkInfo::getMemTotal() const {
  AutoLock guard(lock_);
  if (!mem_total_kb_) mem_total_kb_ = DevInfo::readMemTotalKb();
  return static_cast<uint32_t>(std::min<uint64_t>(*mem_total_kb_, UINT32_MAX));
}

}  // namespace kelt_pcdn::main_access
