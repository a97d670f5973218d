#include "resbuffer/res_files.h"

#include <algorithm>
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

// The directories are walked as the system would walk them, as far as they exist, and each one is an anchor. Below
// the last, none can be a link, and so ".." can be taken by the text.
FilePlace FilePlace::of(std::string_view path) {
  const size_t slash = path.rfind('/');
  FilePlace place{.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))};
  std::string existing = path.starts_with('/') ? "/" : ".";
  if (const auto status = platform::fileStatus(existing)) place.anchors.push_back({status->device, status->inode, ""});
  std::vector<std::string_view> missing;
  for (std::string_view rest = slash == std::string_view::npos ? "" : path.substr(0, slash); !rest.empty();) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    if (part.empty() || part == ".") continue;
    if (missing.empty()) {
      std::string next = existing + "/" + std::string(part);
      if (const auto status = platform::fileStatus(next); status && status->isDirectory && !place.anchors.empty()) {
        for (Anchor& anchor : place.anchors) anchor.below.append(part).append("/");
        place.anchors.push_back({status->device, status->inode, ""});
        existing = std::move(next);
        continue;
      }
    }
    if (part == ".." && !missing.empty()) {
      missing.pop_back();
    } else {
      missing.push_back(part);
    }
  }

  std::string below;
  for (const std::string_view part : missing) below.append(part).append("/");
  if (place.anchors.empty()) place.anchors.push_back({.below = existing + "/"});  // Nothing better than the text.
  for (Anchor& anchor : place.anchors) anchor.below += below;
  return place;
}

bool FilePlace::isInDirectoryOf(const FilePlace& other) const {
  for (auto anchor = anchors.rbegin(); anchor != anchors.rend(); ++anchor) {
    const auto shared = std::find_if(other.anchors.rbegin(), other.anchors.rend(), [&](const Anchor& candidate) {
      return candidate.device == anchor->device && candidate.inode == anchor->inode;
    });
    if (shared != other.anchors.rend()) return shared->below == anchor->below;
  }
  return false;
}

}  // namespace kelt_pcdn::main_access
