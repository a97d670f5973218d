#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

// A task's inner error code as the host gets it; docs/errors.md has both sets.
uint32_t mapErrorCode(uint32_t code);

// The name of a TLS, task, HTTP or peer result number; null for a number without one.
const char* errorName(int number);

}  // namespace kelt_pcdn::main_access
