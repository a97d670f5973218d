#include <new>

#include "engine/api/pcdn_res_sdk.h"
#include "pcdn/down_engine.h"

namespace orvane_pcdn {

namespace {

using kelt_pcdn::main_access::PcdnResSdk;

// A plain pointer: an engine that the host never released must not be torn down, at exit, by a
// static destructor that would call back into a host that is half gone.
PcdnResSdk* g_engine = nullptr;
uint32_t g_holders = 0;

}  // namespace

IDownEngine* CreateDownEngine(void* context) {
  if (g_engine == nullptr) g_engine = new (std::nothrow) PcdnResSdk;
  if (g_engine == nullptr) return nullptr;
  ++g_holders;
  g_engine->setHostContext(context);
  return g_engine;
}

void DestoryDownEngine(IDownEngine** /*engine*/) {
  if (g_holders == 0) return;
  if (g_holders == 1) {
    if (!g_engine->prepareForDeletion()) return;
    delete g_engine;
    g_engine = nullptr;
  }
  --g_holders;
}

void NotifyBackGroundSwitch(bool /*isBackground*/) {}

}  // namespace orvane_pcdn
