#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/api/trans_mod.h"
#include "engine/trans_mgr.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "testnet/loopback.h"

namespace test {

/// The API layer and the engine core, running against an address where no server listens unless the test starts one.
class RunningCore {
 public:
  using TransMgr = kelt_pcdn::main_access::TransMgr;
  using TransMod = kelt_pcdn::main_access::TransMod;

  static constexpr uint8_t kServerHost = 254;

  explicit RunningCore(SdkInitParam param = {}) {
    param.logDir = dir_.path();
    param.settings.loginHost = param.settings.statsHost = param.settings.natHost = testnet::ownIpText(kServerHost);
    EXPECT_TRUE(TransMod::createAndInit(param));
  }
  ~RunningCore() { TransMod::unitAndDestroy(); }

  TransMgr* operator->() const { return TransMgr::instance(); }
  TransMgr& operator*() const { return *TransMgr::instance(); }
  static TransMod& api() { return *TransMod::instance(); }

  [[nodiscard]] bool waitForLog(std::string_view text) const {
    return waitUntil([&] { return readFile(dir_ / "zuk-pcdnvodsdk.txt.wlog").find(text) != std::string::npos; });
  }

 private:
  TempDir dir_;
};

/// Keeps "pcdn_main" busy for as long as it lives, so that accepted tasks neither start nor fail.
class HeldMainThread {
 public:
  HeldMainThread() {
    const auto& thread = kelt_pcdn::main_access::TransMgr::instance()->getMainThread();
    thread->post(common::makeFunctional(this, [held = held_] { held->wait(true); }));
  }
  ~HeldMainThread() {
    *held_ = false;
    held_->notify_all();
  }

 private:
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace test
