#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelt_pcdn::main_access {

/// The fields of a flow record, named as they travel.
enum class FlowField : uint8_t {
  kTskId,
  kBillId,
  kResId,
  kCacheKey,
  kNatPi,
  kDebugStr,
  kTskRStart,
  kTskREnd,
  kTskCost,
  kTskErrCode,
  kStartStamp,
  kEndStamp,
  kStopReason,
  kLastDataT,
  kTimeoNow,
  kCacheLen,
  kCacheRandOff,
  kCacheFrontOff,
  kCacheTailOff,
  kQryPeerRet,
  kQryPeerCost,
  kQryHttpNum,
  kUseHttp,
  kHttpErrCode,
  kHttpLinkState,
  kHttpReqCode,
  kHttpIp,
  kHttpPort,
  kHttpPeerId,
  kHttpRStart,
  kHttpREnd,
  kHttpSock,
  kHttpConnCnt,
  kHttpConnCost,
  kHttpFirstCost,
  kHttpTotalCost,
  kHttpSpeedKBs,
  kHttpUrl,
  kHttpType,
  kHttp302Cnt,
  kHttp302Url,
  kHttp302FromCache,
  kHttpCacheSizeB,
  kHttpErrBytes,
  kHttpRsdBytes,
  kHttpRsdErrBytes,
  kHttpCompBytes,
  kHttpStat1,
  kHttpStat2,
  kALevel,
  kP2pInfo,
  kPcdnInfo,
  kP2pRatio,
  kPcdnRatio,
  kResBufRealWSizeB,
};

/// The flow record: one task from start to end, in named text fields. It has no lock; the
/// statistics manager that holds it guards it.
class FlowKeyStat {
 public:
  static constexpr size_t kFieldCount = static_cast<size_t>(FlowField::kResBufRealWSizeB) + 1;

  FlowKeyStat();

  /// A URL loses its password: the record goes to the log and to the statistics server.
  void set(FlowField field, std::string_view text);
  /// A 32-bit field keeps the low half, so a code of -1 reads 4294967295.
  void set(FlowField field, uint64_t number);
  void add(FlowField field, uint64_t amount) { set(field, number(field) + amount); }

  const std::string& text(FlowField field) const { return texts_[static_cast<size_t>(field)]; }
  uint64_t number(FlowField field) const;

  /// Every field by its name.
  std::map<std::string, std::string> fields() const;
  std::string toString() const;

 private:
  std::array<std::string, kFieldCount> texts_;
};

}  // namespace kelt_pcdn::main_access
