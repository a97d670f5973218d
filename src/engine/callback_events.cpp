#include "engine/callback_events.h"

#include "base/log.h"
#include "engine/misc.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint64_t kPieceBytes = 32768;

}  // namespace

void CallbackBaseEvent::marshal(byteWire::Pack& pack) const {
  pack << static_cast<uint32_t>(type) << taskId;
  marshalFields(pack);
}

void CallbackBaseEvent::unmarshal(byteWire::Unpack& unpack) {
  type = static_cast<CallbackType>(unpack.pop_uint32());
  unpack >> taskId;
  unmarshalFields(unpack);
}

void CallBackOnFileSize::deliver(IPcdnSdkCallBack& callback) const {
  LOG_NOTICE("[callBack] onFileSize, taskId %u fileSize %llu", taskId, fileSize);
  callback.onFileSize(taskId, fileSize);
}

void CallBackOnData::deliver(IPcdnSdkCallBack& callback) const {
  LOG_DEBUG("[callBack] onData, taskId %u offset %llu pieceId %u dataLen %zu stat %s sha1 %s", taskId, offset,
            offset / kPieceBytes, data.size(), stat, Misc::shaHexIfEnabled(data));
  callback.onData(taskId, offset, data, source);
}

void CallBackOnComplete::deliver(IPcdnSdkCallBack& callback) const {
  LOG_INFO("[callBack] onComplete, taskId %u stat %s", taskId, stat);
  callback.onComplete(taskId, stat);
}

void CallBackOnError::deliver(IPcdnSdkCallBack& callback) const {
  LOG_ERROR("[callBack] onError, taskId %u errorCode 0x%x stat %s", taskId, code, stat);
  callback.onError(taskId, code, stat);
}

void CallBackOnProgress::deliver(IPcdnSdkCallBack& callback) const {
  LOG_NOTICE("[callBack] onProgress, taskId %u total %llu downloaded %llu", taskId, total, downloaded);
  callback.onProgress(taskId, total, downloaded, extra);
}

void CallBackOnGetNetState::deliver(IPcdnSdkCallBack& callback) const {
  LOG_NOTICE("[callBack] onGetNetState, taskId %u ", taskId);
  callback.onGetNetState();
}

void CallBackOnHeaders::deliver(IPcdnSdkCallBack& callback) const {
  LOG_NOTICE("[callBack] onHeaders, taskId %u ", taskId);
  callback.onHeaders(taskId, headers);
}

void CallBackOnCacheOffset::deliver(IPcdnSdkCallBack& callback) const {
  LOG_NOTICE("[callBack] onCacheOffset, taskId %u cacheOffset %llu", taskId, offset);
  callback.onCacheOffset(taskId, offset);
}

}  // namespace kelt_pcdn::main_access
