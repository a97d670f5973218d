#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

#include "base/critical_section.h"
#include "engine/state/config_key.h"

namespace kelt_pcdn::main_access {

// The numeric configuration: built-in defaults, overwritten by the tracker's pushes. Any thread may
// read it, and reading a ConfigKey is a single load.
class ServerConfig {
 public:
  ServerConfig();

  uint32_t GetConfig(ConfigKey key) const {
    return values_[static_cast<uint32_t>(key)].load(std::memory_order_relaxed);
  }
  bool isOn(ConfigKey key) const { return GetConfig(key) != 0; }
  // By the number on the wire; 0 for a key that was never set.
  uint32_t GetConfig(uint32_t key) const;

  // False only for a new key when the tracker has invented too many already.
  bool SetConfig(uint32_t key, int32_t value);
  bool SetConfig(ConfigKey key, int32_t value) { return SetConfig(static_cast<uint32_t>(key), value); }

  void PrintConfigs() const;
  // Keys without a built-in default keep their values.
  void ResetConfigs();

 private:
  static constexpr uint32_t kKeyLimit = 576;  // one past the highest built-in key
  static constexpr size_t kMaxKeys = 4096;

  void initDefaults();
  void store(uint32_t key, int32_t value);

  mutable CriticalSection lock_;
  std::map<uint32_t, int32_t> table_;
  std::array<std::atomic<uint32_t>, kKeyLimit> values_{};  // the low keys again, for the readers
};

}  // namespace kelt_pcdn::main_access
