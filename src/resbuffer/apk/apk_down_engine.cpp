#include "resbuffer/apk/apk_down_engine.h"

#include <utility>

#include "resbuffer/apk/pcdn_apk_sdk.h"

namespace kelt_pcdn::main_access {

namespace {

PcdnApkSdk* g_engine = nullptr;  // Under the engine lock, which a callback that asks for it holds already.

}  // namespace

orvane::IDownEngine* createApkEngine() {
  const EngineGuard guard(engineLock());
  if (g_engine == nullptr) g_engine = new PcdnApkSdk;
  return g_engine;
}

void destroyApkEngine() {
  if (EngineGate::isInsideCallback()) return;
  std::unique_lock guard(engineLock());
  const PcdnApkSdk* engine = std::exchange(g_engine, nullptr);
  guard.unlock();  // The engine joins threads that may be waiting for it.
  delete engine;
}

}  // namespace kelt_pcdn::main_access
