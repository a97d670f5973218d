#include "resbuffer/normal/normal_res_info.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "resbuffer/res_files.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr const char* kIndexSuffix = ".idx";
constexpr const char* kIndexTempSuffix = ".aetdi";

// All lie in the directory of the data file.
std::array<std::string, 4> fileNamesOf(const std::string& dataName) {
  const std::string index = dataName + kIndexSuffix;
  return {dataName, dataName + kDataTempSuffix, index, index + kIndexTempSuffix};
}

}  // namespace

NormalResInfo::NormalResInfo(std::string resourceId, std::string resourceUrl, std::string dataPath)
    : resid(std::move(resourceId)),
      url(std::move(resourceUrl)),
      data_path(std::move(dataPath)),
      data_temp_path(data_path + kDataTempSuffix),
      index_path(data_path + kIndexSuffix),
      index_temp_path(index_path + kIndexTempSuffix),
      dir_path(directoryOf(data_path)) {
  LOG_INFO("[NormalResInfo] NormalResInfo resid: %s, data_path: %s, index_path: %s, dir_path: %s", maskUrl(resid),
           data_path, index_path, dir_path);
}

bool NormalResInfo::shareAFile(std::string_view dataPath, std::string_view otherDataPath) {
  const FilePlace place = FilePlace::of(dataPath);
  const FilePlace other = FilePlace::of(otherDataPath);
  if (!place.isInDirectoryOf(other)) return false;
  const auto names = fileNamesOf(place.name);
  const auto others = fileNamesOf(other.name);
  return std::find_first_of(names.begin(), names.end(), others.begin(), others.end()) != names.end();
}

}  // namespace kelt_pcdn::main_access
