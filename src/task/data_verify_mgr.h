#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/critical_section.h"

namespace kelt_pcdn::main_access {

class DataVerify;

// Only a larger file has a list, unless the tracker says otherwise.
inline constexpr uint32_t kDefaultVerifyMinFileSize = 128 * 1024;

// The verification lists by file name, so that each is fetched once. Any thread that may use the engine core.
class DataVerifyMgr {
 public:
  // The file's record. The first call starts its download, and a later one starts it again when it has failed.
  std::shared_ptr<DataVerify> NewDataVerify(const std::string& fileName);
  void Clear();

 private:
  CriticalSection lock_;
  std::map<std::string, std::shared_ptr<DataVerify>> records_;
};

}  // namespace kelt_pcdn::main_access
