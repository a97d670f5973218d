#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/api/engine_lock.h"
#include "engine/state/sdk_init_param.h"

namespace kelt_pcdn::main_access {

class TransMod;

// An engine object's way to the process's one core: it opens with the object's initialisation and
// closes with its uninitialisation. All gates share the init lock, which is held for the whole of
// either, and the init count. Any thread.
//
// Lock order: the init lock, then the engine lock.
class EngineGate {
 public:
  // Holds the engine lock for one API call, or for one callback into the host.
  //
  //   const EngineGate::Pass api(gate_);
  //   if (!api) return false;
  //   api->setPause(true);
  class Pass {
   public:
    explicit Pass(const EngineGate& gate);

    // False unless the gate is open and the core exists.
    explicit operator bool() const { return api_ != nullptr; }
    TransMod* operator->() const { return api_; }
    // The test for a callback: one that waited for the lock while the gate closed is dropped.
    bool admitsCallback() const;

   private:
    EngineGuard guard_;
    TransMod* api_;
  };

  // Starts the core unless it runs already. False when that fails, and from inside a callback.
  bool open(const SdkInitParam& param);

  // Closes the gate, runs `windDown`, and stops the core however often any gate was opened.
  // `windDown` holds the init lock only, and TransMod::instance() does not change while it runs.
  // False, doing nothing, from inside a callback or `windDown`.
  bool close(const std::function<void()>& windDown);

  bool isOpen() const { return is_active_; }

  // Whether the calling thread is in one of the host's callbacks.
  static bool isInsideCallback();
  // Initialisations since the core was last stopped.
  static uint32_t initCount();

 private:
  std::atomic<bool> is_active_{false};
};

// The init record from the fields that every host's record has. An empty `dir` selects the default.
SdkInitParam convertInitParam(uint32_t appId, uint32_t netState, bool enableP2p, std::string_view dir);

}  // namespace kelt_pcdn::main_access
