#pragma once

#include <exception>

namespace kelt_pcdn::main_access {

// Runs an operation that allocates; running out of memory must not reach the host as an exception.
template <typename Result, typename Operation>
Result orOnException(Result failure, Operation operation) {
  try {
    return operation();
  } catch (const std::exception&) {
    return failure;
  }
}

}  // namespace kelt_pcdn::main_access
