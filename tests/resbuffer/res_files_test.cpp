#include "resbuffer/res_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

TEST(FilePlace, IsThatOfTheFileHoweverThePathIsWritten) {
  const test::TempDir dir;
  ASSERT_EQ(platform::makeDirectory(dir / "d"), 0);
  std::filesystem::create_directory_symlink(dir / "d", dir / "link");
  test::writeFile(dir / "file", "");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  const struct {
    const char* path;
    const char* other;
    bool same;
  } cases[] = {
      {"d/a", "d//a", true},
      {"d/a", "./d/a", true},
      {"d/a", "d/./a", true},
      {"d/a", "missing/../d/a", true},
      {"d/a", "d/../d/a", true},
      {"d/a", "link/a", true},
      {"link/../d/a", "d/a", true},
      {"new/er/a", "new//er/./a", true},
      {"new/er/a", "d/../new/er/a", true},
      {"a", "./a", true},
      {"d/a", "d/b", false},
      {"d/a", "link/b", false},
      {"d/a", "d/a/", false},
      {"new/er/a", "new/a", false},
      {"file/a", "./file/a", true},
      {"file/a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePlace::of(c.path).isSameFileAs(FilePlace::of(c.other)), c.same) << c.path << " " << c.other;
  }
  EXPECT_TRUE(FilePlace::of(dir / "d/a").isSameFileAs(FilePlace::of("d/a")));
  std::filesystem::current_path(before);
}

// Another thread makes and removes a directory on the way while the two paths are looked at.
TEST(FilePlace, APathIsItselfWhileADirectoryOnItsWayComesAndGoes) {
  const test::TempDir dir;
  std::atomic<bool> done = false;
  std::thread churn([&] {
    while (!done) {
      (void)platform::makeDirectory(dir / "new");
      std::filesystem::remove(dir / "new");
    }
  });
  int differed = 0;
  for (int i = 0; i < 20000; ++i) {
    differed += FilePlace::of(dir / "new/a").isSameFileAs(FilePlace::of(dir / "new//a")) ? 0 : 1;
  }
  done = true;
  churn.join();
  EXPECT_EQ(differed, 0);  // 2877 before
}

}  // namespace
}  // namespace kelt_pcdn::main_access
