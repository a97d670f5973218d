#pragma once

#include <string>
#include <string_view>

namespace test {

/// A fresh directory, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// Empty when the file is missing.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view contents);

}  // namespace test
