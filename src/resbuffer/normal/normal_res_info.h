#pragma once

#include <string>
#include <string_view>

namespace kelt_pcdn::main_access {

/// The names and paths of one whole-file download.
struct NormalResInfo {
  NormalResInfo(std::string resourceId, std::string resourceUrl, std::string dataPath);

  /// Whether downloads to these two paths would use a file in common, however the paths are written. Asks the disk.
  static bool shareAFile(std::string_view dataPath, std::string_view otherDataPath);

  std::string resid;
  std::string url;
  std::string data_path;        ///< The file has this name only once it is whole.
  std::string data_temp_path;   ///< Its name until then.
  std::string index_path;       ///< Never written; deleted at a fresh start.
  std::string index_temp_path;  ///< Says which pieces the temporary file has.
  std::string dir_path;
};

}  // namespace kelt_pcdn::main_access
