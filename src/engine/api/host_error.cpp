#include "engine/api/host_error.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kTaskClass = 0x10000;
constexpr uint32_t kEntryClass = 0x20000;
constexpr uint32_t kPeerClass = 0x41000;
constexpr uint32_t kDetailMask = 0xFFFF;

constexpr uint32_t kNoDataDetail = 8;
constexpr uint32_t kDnsTimeoutDetail = 1;

constexpr uint32_t kHostDnsTimeout = 0x20002;
constexpr uint32_t kHostNoData = 0x20003;
constexpr uint32_t kHostPeerFailure = 0x30008;

struct ErrorName {
  int number;
  const char* name;
};

constexpr ErrorName kErrorNames[] = {
    {1, "ePCDNTlsErrorOkWriting"},
    {2, "ePCDNTlsErrorOkReading"},
    {3, "ePCDNTlsErrorOk"},
    {4, "ePCDNTlsErrorMemOverflow"},
    {5, "ePCDNTlsErrorConnectError"},
    {6, "ePCDNTlsErrorSendError"},
    {7, "ePCDNTlsErrorRecvError"},
    {8, "ePCDNTlsErrorCryptoEngineNotFound"},
    {9, "ePCDNTlsErrorCryptoEngineInitFailed"},
    {10, "ePCDNTlsErrorCertVerifyFailed"},
    {11, "ePCDNTlsErrorShutDownFailed"},
    {12, "ePCDNTCpdecErrorSucess"},
    {13, "ePCDNTCpdecErrorDisP2p"},
    {14, "ePCDNTCpdecErrorBitmapNotInit"},
    {15, "ePCDNTCpdecErrorNoP2pChannel"},
    {16, "ePCDNTCpdecErrorNoIdleLink"},
    {17, "ePCDNTCpdecErrorDownlinkLimit"},
    {18, "ePCDNTCpdecErrorPeerBad"},
    {19, "ePCDNPtdecErrorSuccess"},
    {20, "ePCDNPtdecErrorTaskAlreadyExists"},
    {21, "ePCDNPtdecErrorTaskDownTimeout"},
    {22, "ePCDNPtdecErrorTaskTooManyTasks"},
    {23, "ePCDNPtdecErrorTaskRangeTooSmall"},
    {24, "ePCDNPtdecErrorTaskDomainNonSupport"},
    {25, "ePCDNPtdecErrorTaskRangeError"},
    {26, "ePCDNPtdecErrorTaskCacheMgrWriteError"},
    {27, "ePCDNPtdecErrorTaskNoDataTimeout"},
    {28, "ePCDNPtdecErrorDeniesService"},
    {1001, "ePCDNHttpErrorSuccess"},
    {1002, "ePCDNHttpErrorDnsTimeout"},
    {1003, "ePCDNHttpErrorConnectFailed"},
    {1004, "ePCDNHttpErrorConnectTimeout"},
    {1005, "ePCDNHttpErrorResponseTimeout"},
    {1006, "ePCDNHttpErrorRecvTimeout"},
    {1007, "ePCDNHttpErrorSlowSpeed"},
    {1008, "ePCDNHttpErrorAbnormalFailed"},
    {1009, "ePCDNHttpErrorNotSupportProtocol"},
    {1010, "ePCDNHttpErrorNotSupportEncoding"},
    {1011, "ePCDNHttpErrorTcpPoolAllocConnFail"},
    {1012, "ePCDNHttpErrorParseFail"},
    {1013, "ePCDNHttpErrorParseProgramFailed"},
    {1014, "ePCDNHttpErrorLengthNotMatch"},
    {1015, "ePCDNHttpErrorArgumentError"},
    {1016, "ePCDNHttpError302LocationError"},
    {1017, "ePCDNHttpErrorRecvingClose"},
    {1018, "ePCDNHttpErrorAbnormalFailedSending"},
    {1019, "ePCDNHttpErrorAbnormalFailed302"},
    {1020, "ePCDNHttpErrorAbnormalFailed145xx"},
    {1021, "ePCDNHttpErrorDataBufferTooLong"},
    {1022, "ePCDNHttpErrorLengthNotMatchChunk"},
    {1023, "ePCDNHttpErrorDataRecvingAbnormal"},
    {2001, "ePCDNP2pErrorSuccess"},
    {2002, "ePCDNP2pErrorTaskCancel"},
    {2003, "ePCDNP2pErrorTaskExist"},
    {2004, "ePCDNP2pErrorRangeOverFlow"},
    {2005, "ePCDNP2pErrorRangeTooSmall"},
    {2006, "ePCDNP2pErrorTaskDownTimeout"},
    {2007, "ePCDNP2pErrorTooManyTasks"},
    {2008, "ePCDNP2pErrorNoPCDNChannel"},
    {2009, "ePCDNP2pErrorFileSize"},
    {2010, "ePCDNP2pErrorDisableQueryPeer"},
    {2011, "ePCDNP2pErrorDisablePCDN"},
    {2012, "ePCDNP2pErrorNoPeer"},
    {2013, "ePCDNP2pErrorTaskInit"},
};

}  // namespace

// Hosts rely on these results, so the order of the rules is part of the interface.
uint32_t mapErrorCode(uint32_t code) {
  const uint32_t detail = code & kDetailMask;
  if ((code & kTaskClass) != 0) return detail == kNoDataDetail ? kHostNoData : kTaskClass | detail;
  if ((code & kPeerClass) == kPeerClass) return kHostPeerFailure;
  if ((code & kEntryClass) != 0) {
    return detail == kDnsTimeoutDetail ? kHostDnsTimeout : kEntryClass | detail;
  }
  return code;
}

const char* errorName(int number) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.number == number) return entry.name;
  }
  return nullptr;
}

}  // namespace kelt_pcdn::main_access
