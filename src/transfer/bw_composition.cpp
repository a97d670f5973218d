#include "transfer/bw_composition.h"

namespace kelt_pcdn::p2plib {

const char* bwctTypeName(BwcType type) {
  switch (type) {
    case BwcType::kTotal: return "bwct_total";
    case BwcType::kNormal: return "bwct_normal";
    case BwcType::kResend: return "bwct_resend";
    case BwcType::kTaskCancel: return "bwct_taskCancel";
    case BwcType::kNoPunchedPeer: return "bwct_noPunchedPeer";
    case BwcType::kPeerNoBw: return "bwct_peerNoBw";
    case BwcType::kTooManyParaRes: return "bwc_tooManyParaRes";
    case BwcType::kTooManyParaTask: return "bwct_tooManyParaTask";
    case BwcType::kFirstPktTimeout: return "bwct_firstPktTimeout";
    case BwcType::kTransTimeout: return "bwct_transTimeout";
    case BwcType::kSubscribeTimeout: return "bwct_subcribeTimeout";
    case BwcType::kSubscribeNoFile: return "bwct_subcribeNoFile";
    case BwcType::kNotPost: return "bwct_notPost";
    default: return "bwct_unknow";
  }
}

const char* bwrtTypeName(BwrType type) {
  switch (type) {
    case BwrType::kTotal: return "bwrt_total";
    case BwrType::kRecvValid: return "bwrt_recv_valid";
    case BwrType::kPost: return "bwrt_post";
    case BwrType::kNotPost: return "bwrt_not_post";
    case BwrType::kPackInvalid: return "bwrt_pack_invalid";
    case BwrType::kNoTask: return "bwrt_no_task";
    case BwrType::kDup: return "bwrt_p2p_dup";
    case BwrType::kRecvValidResend: return "bwrt_recv_valid_resend";
    case BwrType::kPostResend: return "bwrt_post_resend";
    case BwrType::kDupResend: return "bwrt_p2p_dup_resend";
    default: return "bwrt_unknow";
  }
}

const char* taskResultName(TaskResult result) {
  switch (result) {
    case TaskResult::kComplete: return "complete";
    case TaskResult::kTimeout: return "timeout";
    case TaskResult::kCancel: return "cancel";
    case TaskResult::kError: return "error";
  }
  return "unknow";
}

}  // namespace kelt_pcdn::p2plib
