#pragma once

#include <mutex>

namespace kelt_pcdn {

/// The engine's mutex. The thread that holds it may take it again.
using CriticalSection = std::recursive_mutex;

/// Holds a CriticalSection for a scope.
using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace kelt_pcdn
