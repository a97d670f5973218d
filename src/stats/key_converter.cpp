#include "stats/key_converter.h"

#include <string_view>

namespace BRIX {
namespace {

struct KeyName {
  int key;
  std::string_view name;
};

// Operators know the keys by these names, so the misspelt ones stay.
constexpr KeyName kNames[] = {
    {1, "taskCnt"},
    {2, "taskSucCnt"},
    {3, "taskFailCnt"},
    {4, "taskStopCnt"},
    {5, "taskRangeSize"},
    {6, "taskRangeCost"},
    {7, "taskUrgentCnt"},
    {8, "taskHaveResCnt"},
    {9, "taskHaveResSucCnt"},
    {10, "taskHaveResFailCnt"},
    {11, "taskHaveResStopCnt"},
    {12, "taskHaveResSize"},
    {13, "taskHaveResCost"},
    {20, "vaildHttpSize"},
    {21, "validP2pSize"},
    {22, "postHttpSize"},
    {23, "postP2pSize"},
    {24, "postTotalSize"},
    {25, "taskUrgentSize"},
    {26, "p2pRangeReqSize"},
    {27, "postUrgentSize"},
    {30, "qryReqCnt"},
    {31, "firstQryReqCnt"},
    {32, "qryRspCnt"},
    {33, "qryRspValidCnt"},
    {34, "qryRspNoResCnt"},
    {35, "qryRspNoFceCnt"},
    {36, "qryRspEmptyCnt"},
    {37, "firstQryRspCnt"},
    {38, "firstQryRspValidCnt"},
    {39, "firstQryRspNoResCnt"},
    {40, "firstQryRspNoFceCnt"},
    {41, "firstQryRspEmptyCnt"},
    {60, "punchCnt"},
    {61, "punchSucCnt"},
    {62, "punchFailCnt"},
    {63, "punchRejectCnt"},
    {64, "punchCost200ms"},
    {65, "punchCost500ms"},
    {66, "punchCost1000ms"},
    {67, "punchCost2000ms"},
    {68, "punchCost5000ms"},
    {69, "punchCostLarge"},
    {100, "rangeReqCnt"},
    {101, "rangeFirstSucCnt"},
    {102, "rangeSucCnt"},
    {103, "rangeNoBwCnt"},
    {104, "rangeNoFileCnt"},
    {105, "rangeNoDataCnt"},
    {106, "rangeTimeoutCnt"},
    {200, "hdrOther"},
    {201, "hdrDisP2p"},
    {202, "hdrNoQryRsp"},
    {203, "hdrQryNoRes"},
    {204, "hdrQryEmpty"},
    {205, "hdrNoPunchPeer"},
    {206, "hdrNoBw"},
    {207, "hdrFceNoRes"},
    {208, "hdrLowSpeed"},
    {209, "hrdRsdNoP2pChannel"},
    {210, "hdrRsdContRTO"},
    {213, "hdrRsdCdnDownFailed"},
    {214, "hdrCurNoPeer"},
    {215, "hdrNoPunchPeerPunching"},
    {300, "taskStopSlowSpeed"},
    {301, "taskStopCheckDataFail"},
    {302, "taskStopDownError"},
    {303, "taskStopDestroy"},
    {304, "taskStopSwitch4g"},
    {305, "taskStopUserGrag"},
    {306, "taskStopUnknow"},
    {340, "fpc200msCnt"},
    {341, "fpc500msCnt"},
    {342, "fpc1sCnt"},
    {343, "fpc1500msCnt"},
    {344, "fpc4sCnt"},
    {345, "fpcLargerCnt"},
    {500, "postTalOnP2pDis"},
    {501, "postP2pOnP2pDis"},
    {502, "postTalOnNoQryRsp"},
    {503, "postP2pOnNoQryRsp"},
    {504, "postTalOnNoRes"},
    {505, "postP2pOnNoRes"},
    {506, "postTalOnHaveRes"},
    {507, "postP2pOnHaveRes"},
    {600, "slowTaskCnt"},
    {601, "slowSpeedCnt"},
    {602, "fullSpeedCnt"},
    {605, "limitHttpCnt"},
    {606, "p2pCompData"},
    {607, "p2pCompDura"},
    {608, "p2pRelDura"},
    {609, "cdnCompData"},
    {610, "cdnCompDura"},
    {611, "cdnRelDura"},
    {700, "httpReqCnt"},
    {701, "httpReqFailCnt"},
    {1100, "fpcHaveRes200msCnt"},
    {1101, "fpc500msCnt"},
    {1102, "fpc1sCnt"},
    {1103, "fpc1500msCnt"},
    {1104, "fpc4sCnt"},
    {1105, "fpcLargerCnt"},
};

}  // namespace

std::string KeyConverter::key2str(int key) {
  for (const KeyName& entry : kNames) {
    if (entry.key == key) return std::string(entry.name);
  }
  return "key_" + std::to_string(key);
}

}  // namespace BRIX
