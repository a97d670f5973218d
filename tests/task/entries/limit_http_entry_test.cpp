#include "task/entries/limit_http_entry.h"

#include <gmock/gmock.h>

#include "task/entries/http_entry_rig.h"

namespace kelt_pcdn::main_access {
namespace {

class LimitHttpEntryTest : public HttpEntryRig {
 protected:
  void receiveForASecond(uint64_t bytes) {
    limited_.addRecvBytes(bytes);
    clock_.advance(1000);
  }

  LimitHttpEntry& limited_ = attach<LimitHttpEntry>(add(0, 99));
};

TEST_F(LimitHttpEntryTest, StopsStartingRequestsAtTheCapUnlessTheyAreThrottled) {
  limited_.setLimitSpeed(1000);
  receiveForASecond(1000);
  EXPECT_TRUE(limited_.needStartHttp());

  push(ConfigKey::kHttpLimitByRecvSpeed, 0);
  receiveForASecond(1000);
  EXPECT_FALSE(limited_.needStartHttp());
  receiveForASecond(999);
  EXPECT_TRUE(limited_.needStartHttp());
}

TEST_F(LimitHttpEntryTest, TheFourthSlowJudgementInARowSaysNo) {
  push(ConfigKey::kFogSpeedCheck, 1);
  push(ConfigKey::kFogGraceMs, 0);
  push(ConfigKey::kHttpLimitUsesAverage, 0);
  limited_.setLimitSpeed(1000);  // fast enough is eight tenths of it
  std::vector<bool> answers;
  for (const uint64_t speed : {799, 799, 800, 799, 799, 799, 799, 800}) {
    receiveForASecond(speed);
    answers.push_back(limited_.cdnCanUseFog());
  }
  EXPECT_THAT(answers, testing::ElementsAre(true, true, true, true, true, true, false, true));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
