#include "engine/api/engine_gate.h"

#include <optional>
#include <utility>

#include "base/critical_section.h"
#include "base/log.h"
#include "engine/api/trans_mod.h"

namespace kelt_pcdn::main_access {

namespace {

CriticalSection g_init_lock;
std::atomic<uint32_t> g_init_count{0};
bool g_in_transition = false;  // under the init lock

// Holds the init lock, unless the caller is inside a callback: there, opening or closing would wait
// for the very thread that it runs on.
class Transition {
 public:
  Transition() {
    // Tested before the init lock is taken, whose holder may be waiting for this callback to end.
    if (engineLock().isHeldByCaller()) return;
    guard_.emplace(g_init_lock);
    // The init lock is re-entrant, and the host's last callback is made under it.
    allowed_ = !std::exchange(g_in_transition, true);
  }
  ~Transition() {
    if (allowed_) g_in_transition = false;
  }
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

  bool isAllowed() const { return allowed_; }

 private:
  std::optional<AutoLock> guard_;
  bool allowed_ = false;
};

}  // namespace

EngineGate::Pass::Pass(const EngineGate& gate)
    : guard_(engineLock()), api_(gate.isOpen() ? TransMod::instance() : nullptr) {}

bool EngineGate::Pass::admitsCallback() const {
  if (api_ == nullptr) LOG_ERROR("try lock, is_active_ false");
  return api_ != nullptr;
}

bool EngineGate::open(const SdkInitParam& param) {
  const Transition transition;
  if (!transition.isAllowed()) return false;
  if (g_init_count == 0 && !TransMod::createAndInit(param)) return false;
  ++g_init_count;
  is_active_ = true;
  return true;
}

bool EngineGate::close(const std::function<void()>& windDown) {
  const Transition transition;
  if (!transition.isAllowed()) return false;
  g_init_count = 0;
  is_active_ = false;
  windDown();
  TransMod::unitAndDestroy();
  return true;
}

bool EngineGate::isInsideCallback() { return !Transition().isAllowed(); }

uint32_t EngineGate::initCount() { return g_init_count; }

SdkInitParam convertInitParam(uint32_t appId, uint32_t netState, bool enableP2p, std::string_view dir) {
  SdkInitParam param;
  param.appId = appId;
  param.curNetState = networkStateFromHost(netState);
  param.isEnableP2p = enableP2p;
  param.logDir = dir.empty() ? param.settings.defaultDir : std::string(dir);
  return param;
}

}  // namespace kelt_pcdn::main_access
