#pragma once

#include <dlfcn.h>

#include <stdexcept>

#include "pcdn/down_engine.h"

namespace test {

/// The shared library, loaded as a host loads it, with one hold on its engine. A test that also links the engine's
/// objects gets a second, separate engine from them: only this one is under test.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(void* context = nullptr) : handle_(dlopen(PCDN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    find(create, "_ZN11orvane_pcdn16CreateDownEngineEPv");
    find(destroy, "_ZN11orvane_pcdn17DestoryDownEngineEPPNS_11IDownEngineE");
    find(notifyBackground, "_ZN11orvane_pcdn22NotifyBackGroundSwitchEb");
    engine_ = create(context);
  }
  /// Uninitialises an engine that still runs, with a last call of onReport.
  ~LoadedLibrary() {
    destroy(&engine_);
    dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  orvane_pcdn::IDownEngine& engine() const { return *engine_; }
  orvane_pcdn::IDownEngine* operator->() const { return engine_; }

  static bool isInMemory() {
    void* handle = dlopen(PCDN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }

  decltype(orvane_pcdn::CreateDownEngine)* create = nullptr;
  decltype(orvane_pcdn::DestoryDownEngine)* destroy = nullptr;
  decltype(orvane_pcdn::NotifyBackGroundSwitch)* notifyBackground = nullptr;

 private:
  template <typename Function>
  void find(Function*& function, const char* symbol) const {
    function = reinterpret_cast<Function*>(dlsym(handle_, symbol));
    if (function == nullptr) throw std::runtime_error(dlerror());
  }

  void* handle_;
  orvane_pcdn::IDownEngine* engine_ = nullptr;
};

}  // namespace test
