#pragma once

#include <string>

namespace kelt_pcdn::main_access {

/// The names and paths of one whole-file download.
struct NormalResInfo {
  NormalResInfo(std::string resourceId, std::string resourceUrl, std::string dataPath);

  std::string resid;
  std::string url;
  std::string data_path;        ///< The file has this name only once it is whole.
  std::string data_temp_path;   ///< Its name until then.
  std::string index_path;       ///< Never written; deleted at a fresh start.
  std::string index_temp_path;  ///< Says which pieces the temporary file has.
  std::string dir_path;
};

}  // namespace kelt_pcdn::main_access
