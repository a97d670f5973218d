#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/file.h"

namespace test {

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "pcdn-test-XXXXXX") {
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("cannot make " + path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::string contents;
  platform::readWholeFile(path, contents);
  return contents;
}

void writeFile(const std::string& path, std::string_view contents) {
  platform::File file;
  if (file.open(path, platform::File::Mode::kTruncate) != 0 || file.writeAt(0, contents) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace test
