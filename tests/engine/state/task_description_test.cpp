/*
 * Checks how a task is validated, how long its range counts as, what its resource id is derived
 * from and whether a header or an option wins.
 */
#include "engine/state/task_description.h"

#include <gtest/gtest.h>

#include "engine/state/task_req_info.h"

namespace kelt_pcdn::main_access {
namespace {

TEST(TaskDescription, CheckAndRangeLength) {
  // Both ends of a range are inclusive: 0 to 0 is 1 byte. A task with a start but no end is valid,
  // yet its length is 0. The end of 5 << 30 lies above 32 bits, so a truncated length would show.
  const struct {
    TaskDescription task;
    bool valid;
    uint64_t length;
  } cases[] = {
      {{.url = "u", .rangeStart = 0, .rangeEnd = 0}, true, 1},
      {{.url = "u", .rangeStart = 5, .rangeEnd = uint64_t{5} << 30}, true, (uint64_t{5} << 30) - 4},
      {{.url = "u", .rangeStart = 5}, true, 0},
      {{.url = ""}, false, 0},
      {{.url = "u", .rangeStart = 1, .rangeEnd = 0}, false, 0},
      {{.url = "u", .timeout = 0}, false, 0},
      {{.url = "u", .downSpeed = 0}, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.task.Check(), c.valid) << &c - cases;
    EXPECT_EQ(TaskReqInfo::make(std::make_shared<TaskDescription>(c.task), 0, true).rangeLength, c.length);
  }
}

TEST(TaskDescription, ResourceIdDependsOnBillingIdAndFileNameOnly) {
  for (TaskDescription task : {TaskDescription{.url = "http://a.example/x/file.bin?k=a/b"},
                               TaskDescription{.url = "http://b.example/file.bin", .rangeStart = 9},
                               TaskDescription{.url = "http://b.example/other", .fileName = "file.bin"}}) {
    // The id needs the file name, so parseUrl runs before makeResId. The slash in the first URL's
    // query must not count as a path separator, and a file name given beforehand stays.
    task.setBillId(7);
    task.parseUrl();
    task.makeResId();
    EXPECT_EQ(task.fileName, "file.bin");
    EXPECT_EQ(task.getResId(), "60d1c94a0410825162ebdf24905eb98ea41824ee");
  }
}

TEST(TaskDescription, HeadersHideOptions) {
  TaskDescription task{.options = {{"Host", "option"}}};
  EXPECT_EQ(task.getHost(), "option");
  task.headers["host"] = "header";
  EXPECT_EQ(task.getHost(), "header");
  EXPECT_EQ(task.getCacheKey(), "");
}

}  // namespace
}  // namespace kelt_pcdn::main_access
