#include "resbuffer/res_files.h"

#include <vector>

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

// The directories are walked as the system would walk them, as far as they exist. Below that, none can be a link, and
// so ".." can be taken by the text.
FilePlace FilePlace::of(std::string_view path) {
  const size_t slash = path.rfind('/');
  FilePlace place{.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))};
  std::string existing = path.starts_with('/') ? "/" : ".";
  std::vector<std::string_view> missing;
  for (std::string_view rest = slash == std::string_view::npos ? "" : path.substr(0, slash); !rest.empty();) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    if (part.empty() || part == ".") continue;
    if (!missing.empty()) {
      if (part == "..") {
        missing.pop_back();
      } else {
        missing.push_back(part);
      }
      continue;
    }
    std::string next = existing + "/" + std::string(part);
    if (const auto status = platform::fileStatus(next); status && status->isDirectory) {
      existing = std::move(next);
    } else {
      missing.push_back(part);
    }
  }

  for (const std::string_view part : missing) place.below.append(part).append("/");
  if (const auto status = platform::fileStatus(existing)) {
    place.device = status->device;
    place.inode = status->inode;
  } else {
    place.below.insert(0, existing + "/");  // Nothing better than the text is left.
  }
  return place;
}

}  // namespace kelt_pcdn::main_access
