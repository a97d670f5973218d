#pragma once

#include <string>
#include <string_view>

#include "base/log_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace test {

/// How often `part` stands in `text`.
inline size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

/// Opens the process's log in a directory of its own, for a test that has no engine core.
class LogCapture {
 public:
  explicit LogCapture(kelt_pcdn::LogLevel level = kelt_pcdn::LogLevel::kInfo) {
    kelt_pcdn::LogFile::createInstance();
    kelt_pcdn::LogFile::instance()->setLevel(level);
    kelt_pcdn::LogFile::instance()->init(dir_.path());
  }
  ~LogCapture() { kelt_pcdn::LogFile::destroyInstance(); }

  const TempDir& dir() const { return dir_; }
  std::string path() const { return dir_ / "zuk-pcdnvodsdk.txt.wlog"; }

  [[nodiscard]] bool waitFor(std::string_view text) const {
    return waitUntil([&] { return readFile(path()).find(text) != std::string::npos; });
  }

  /// Ends the log and answers all that it holds.
  std::string finish() const {
    kelt_pcdn::LogFile::instance()->uninit();
    return readFile(path());
  }

 private:
  TempDir dir_;
};

}  // namespace test
