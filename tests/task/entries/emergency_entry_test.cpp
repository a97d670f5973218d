#include "task/entries/emergency_entry.h"

#include "task/entries/http_entry_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using EmergencyEntryTest = HttpEntryRig;

TEST_F(EmergencyEntryTest, FetchesTheWholeRangeInOneUrgentRequest) {
  origin_.addResource("movie", 5'000'000);
  const uint32_t id = add(request(7, 3'000'006, origin_.url("movie")));
  auto& entry = attach<EmergencyEntry>(id);
  run([&] {
    EXPECT_TRUE(entry.StartDownload());
    EXPECT_FALSE(entry.StartDownload());
  });

  EXPECT_TRUE(download(id) == testnet::Content("movie").bytes(7, 3'000'000));
  ASSERT_EQ(origin_.requests().size(), 1U);
  EXPECT_EQ(origin_.requests()[0].headers.at("User-Agent"), "vodQorvix-200001-0(1)/urgent,");
}

}  // namespace
}  // namespace kelt_pcdn::main_access
