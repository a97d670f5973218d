/*
 * Records the data and the results that a client reports for its transfers, under a lock, so that
 * a test may poll while callbacks still come in.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "support/wait.h"
#include "transfer/link_rig.h"
#include "transfer/p2p_callback.h"

namespace test {

// What the module tells of each transfer, as the callback of them all.
class Outcomes : public IP2PCallback {
 public:
  struct Outcome {
    Runs runs;
    std::vector<eP2PError> results;
  };

  Outcome outcome(uint32_t id) {
    const std::lock_guard guard(mutex_);
    // A copy, and an empty one for an id that nothing was told of yet, which lets a test poll
    // early.
    return outcomes_[id];
  }

  Outcome awaitEnd(uint32_t id) {
    EXPECT_TRUE(waitUntil([&] { return !outcome(id).results.empty(); }));
    return outcome(id);
  }

  void onPeerData(uint32_t id, uint64_t offset, std::shared_ptr<common::MemBuffer> data, uint64_t count) override {
    const std::lock_guard guard(mutex_);
    // Data after the end of a transfer fails the test.
    EXPECT_TRUE(outcomes_[id].results.empty());
    outcomes_[id].runs.all.push_back({offset, std::move(data), count});
  }

  void onPeerDone(uint32_t id, eP2PError result, const P2pTaskStat* /*stat*/) override {
    const std::lock_guard guard(mutex_);
    outcomes_[id].results.push_back(result);
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, Outcome> outcomes_;
};

}  // namespace test
