#include "resbuffer/normal/normal_res_info.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "resbuffer/res_files.h"

namespace kelt_pcdn::main_access {

NormalResInfo::NormalResInfo(std::string resourceId, std::string resourceUrl, std::string dataPath)
    : resid(std::move(resourceId)),
      url(std::move(resourceUrl)),
      data_path(std::move(dataPath)),
      data_temp_path(data_path + kDataTempSuffix),
      index_path(data_path + ".idx"),
      index_temp_path(index_path + ".aetdi"),
      dir_path(directoryOf(data_path)) {
  LOG_INFO("[NormalResInfo] NormalResInfo resid: %s, data_path: %s, index_path: %s, dir_path: %s", maskUrl(resid),
           data_path, index_path, dir_path);
}

}  // namespace kelt_pcdn::main_access
