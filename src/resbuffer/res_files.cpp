#include "resbuffer/res_files.h"

#include "platform/file.h"

namespace kelt_pcdn::main_access {

std::string directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

int makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (const int error = platform::makeDirectory(path.substr(0, slash))) return error;
  }
  return platform::makeDirectory(path);
}

}  // namespace kelt_pcdn::main_access
