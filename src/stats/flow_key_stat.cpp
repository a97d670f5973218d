#include "stats/flow_key_stat.h"

#include "base/str_stream.h"
#include "base/url.h"
#include "base/utils.h"

namespace kelt_pcdn::main_access {
namespace {

enum class Kind : uint8_t { kU32, kU64, kText, kUrl };

struct FieldInfo {
  FlowField field;
  std::string_view name;
  Kind kind;
  std::string_view initial;
};

constexpr std::string_view kAllOnes32 = "4294967295";
constexpr std::string_view kAllOnes64 = "18446744073709551615";

constexpr std::array<FieldInfo, FlowKeyStat::kFieldCount> kFields{{
    {FlowField::kTskId, "TskId", Kind::kU32, "0"},
    {FlowField::kBillId, "BillId", Kind::kU32, "0"},
    {FlowField::kResId, "ResId", Kind::kText, "null"},
    {FlowField::kCacheKey, "CacheKey", Kind::kText, "null"},
    {FlowField::kNatPi, "NatPi", Kind::kU32, "0"},
    {FlowField::kDebugStr, "DebugStr", Kind::kText, ""},
    {FlowField::kTskRStart, "TskRStart", Kind::kU64, "0"},
    {FlowField::kTskREnd, "TskREnd", Kind::kU64, "0"},
    {FlowField::kTskCost, "TskCost", Kind::kU32, kAllOnes32},
    {FlowField::kTskErrCode, "TskErrCode", Kind::kU32, "0"},
    {FlowField::kStartStamp, "StartStamp", Kind::kU32, "0"},
    {FlowField::kEndStamp, "EndStamp", Kind::kU32, "0"},
    {FlowField::kStopReason, "StopReason", Kind::kText, "null"},
    {FlowField::kLastDataT, "LastDataT", Kind::kU32, "0"},
    {FlowField::kTimeoNow, "TimeoNow", Kind::kU32, "0"},
    {FlowField::kCacheLen, "CacheLen", Kind::kU64, kAllOnes64},
    {FlowField::kCacheRandOff, "CacheRandOff", Kind::kU64, kAllOnes64},
    {FlowField::kCacheFrontOff, "CacheFrontOff", Kind::kU64, kAllOnes64},
    {FlowField::kCacheTailOff, "CacheTailOff", Kind::kU64, kAllOnes64},
    {FlowField::kQryPeerRet, "QryPeerRet", Kind::kU32, "-1"},
    {FlowField::kQryPeerCost, "QryPeerCost", Kind::kU32, "-1"},
    {FlowField::kQryHttpNum, "QryHttpNum", Kind::kU32, "-1"},
    {FlowField::kUseHttp, "UseHttp", Kind::kU32, "0"},
    {FlowField::kHttpErrCode, "HttpErrCode", Kind::kU32, kAllOnes32},
    {FlowField::kHttpLinkState, "HttpLinkState", Kind::kU32, kAllOnes32},
    {FlowField::kHttpReqCode, "HttpReqCode", Kind::kU32, "0"},
    {FlowField::kHttpIp, "HttpIp", Kind::kText, "null"},
    {FlowField::kHttpPort, "HttpPort", Kind::kU32, "0"},
    {FlowField::kHttpPeerId, "HttpPeerId", Kind::kU64, "0"},
    {FlowField::kHttpRStart, "HttpRStart", Kind::kU64, "0"},
    {FlowField::kHttpREnd, "HttpREnd", Kind::kU64, "0"},
    {FlowField::kHttpSock, "HttpSock", Kind::kU32, "0"},
    {FlowField::kHttpConnCnt, "HttpConnCnt", Kind::kU32, "0"},
    {FlowField::kHttpConnCost, "HttpConnCost", Kind::kU32, "0"},
    {FlowField::kHttpFirstCost, "HttpFirstCost", Kind::kU32, "0"},
    {FlowField::kHttpTotalCost, "HttpTotalCost", Kind::kU32, "0"},
    {FlowField::kHttpSpeedKBs, "HttpSpeedKBs", Kind::kU32, "0"},
    {FlowField::kHttpUrl, "HttpUrl", Kind::kUrl, "null"},
    {FlowField::kHttpType, "HttpType", Kind::kU32, kAllOnes32},
    {FlowField::kHttp302Cnt, "Http302Cnt", Kind::kU32, "0"},
    {FlowField::kHttp302Url, "Http302Url", Kind::kUrl, "null"},
    {FlowField::kHttp302FromCache, "Http302FromCache", Kind::kU32, "0"},
    {FlowField::kHttpCacheSizeB, "HttpCacheSizeB", Kind::kU64, "0"},
    {FlowField::kHttpErrBytes, "HttpErrBytes", Kind::kU64, "0"},
    {FlowField::kHttpRsdBytes, "HttpRsdBytes", Kind::kU64, "0"},
    {FlowField::kHttpRsdErrBytes, "HttpRsdErrBytes", Kind::kU64, "0"},
    {FlowField::kHttpCompBytes, "HttpCompBytes", Kind::kU64, "0"},
    {FlowField::kHttpStat1, "HttpStat1", Kind::kText, ""},
    {FlowField::kHttpStat2, "HttpStat2", Kind::kText, ""},
    {FlowField::kALevel, "ALevel", Kind::kU32, "0"},
    {FlowField::kP2pInfo, "P2pInfo", Kind::kText, ""},
    {FlowField::kPcdnInfo, "PcdnInfo", Kind::kText, ""},
    {FlowField::kP2pRatio, "P2pRatio", Kind::kU32, "0"},
    {FlowField::kPcdnRatio, "PcdnRatio", Kind::kU32, "0"},
    {FlowField::kResBufRealWSizeB, "ResBufRealWSizeB", Kind::kU64, "0"},
}};

constexpr size_t indexOf(FlowField field) { return static_cast<size_t>(field); }

constexpr bool isInFieldOrder() {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (indexOf(kFields[i].field) != i) return false;
  }
  return true;
}
static_assert(isInFieldOrder());

}  // namespace

FlowKeyStat::FlowKeyStat() {
  for (const FieldInfo& info : kFields) texts_[indexOf(info.field)] = info.initial;
}

void FlowKeyStat::set(FlowField field, std::string_view text) {
  const bool isUrl = kFields[indexOf(field)].kind == Kind::kUrl;
  texts_[indexOf(field)] = isUrl ? maskUrl(text) : std::string(text);
}

void FlowKeyStat::set(FlowField field, uint64_t number) {
  const bool isNarrow = kFields[indexOf(field)].kind == Kind::kU32;
  texts_[indexOf(field)] = std::to_string(isNarrow ? static_cast<uint32_t>(number) : number);
}

uint64_t FlowKeyStat::number(FlowField field) const { return Utils::strToUint64(text(field)); }

std::map<std::string, std::string> FlowKeyStat::fields() const {
  std::map<std::string, std::string> byName;
  for (const FieldInfo& info : kFields) byName.emplace(info.name, text(info.field));
  return byName;
}

std::string FlowKeyStat::toString() const {
  StrStream out;
  out << " { ";
  for (const auto& [name, value] : fields()) out << " {" << name << "," << value << "}";
  out << " } ";
  return out.str();
}

}  // namespace kelt_pcdn::main_access
