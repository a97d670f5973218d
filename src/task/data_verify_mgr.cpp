#include "task/data_verify_mgr.h"

#include "base/log.h"
#include "base/url.h"
#include "task/data_verify.h"

namespace kelt_pcdn::main_access {

std::shared_ptr<DataVerify> DataVerifyMgr::NewDataVerify(const std::string& fileName) {
  AutoLock guard(lock_);
  if (const auto known = records_.find(fileName); known != records_.end()) {
    LOG_DEBUG("[verify] find old filename: %s", maskUrl(fileName));
    known->second->fetchAgainIfFailed();
    return known->second;
  }
  LOG_INFO("[verify] find new filename: %s, send http", maskUrl(fileName));
  auto record = std::make_shared<DataVerify>();
  record->startDownload(fileName);
  records_.emplace(fileName, record);
  return record;
}

void DataVerifyMgr::Clear() {
  AutoLock guard(lock_);
  records_.clear();
}

}  // namespace kelt_pcdn::main_access
