#include "engine/state/server_config.h"

#include "base/log.h"

namespace kelt_pcdn::main_access {

ServerConfig::ServerConfig() { initDefaults(); }

uint32_t ServerConfig::GetConfig(uint32_t key) const {
  AutoLock guard(lock_);
  const auto entry = table_.find(key);
  return entry == table_.end() ? 0 : static_cast<uint32_t>(entry->second);
}

bool ServerConfig::SetConfig(uint32_t key, int32_t value) {
  AutoLock guard(lock_);
  const auto entry = table_.find(key);
  if (entry == table_.end()) {
    if (table_.size() >= kMaxKeys) return false;
    LOG_INFO("[config] new server config key, key: %u, val: %d", key, value);
  } else if (entry->second != value) {
    LOG_INFO("[config] update server config key %u from %d to %d", key, entry->second, value);
  }
  store(key, value);
  return true;
}

void ServerConfig::PrintConfigs() const {
  AutoLock guard(lock_);
  LOG_INFO("[config] ------CONFIG--------");
  for (const auto& [key, value] : table_) {
    LOG_INFO("[config] print config %u -> %u", key, static_cast<uint32_t>(value));
  }
  LOG_INFO("[config] ------CONFIG--------");
}

void ServerConfig::ResetConfigs() {
  LOG_INFO("[config]  ServerConfig resetConfigs");
  initDefaults();
}

void ServerConfig::initDefaults() {
#define PCDN_CHECK_KEY(name, number, value) static_assert((number) < kKeyLimit);
  PCDN_CONFIG_KEYS(PCDN_CHECK_KEY)
#undef PCDN_CHECK_KEY

  AutoLock guard(lock_);
  for (const auto& [key, value] : kConfigDefaults) store(key, value);
}

void ServerConfig::store(uint32_t key, int32_t value) {
  table_[key] = value;
  if (key < kKeyLimit) values_[key].store(static_cast<uint32_t>(value), std::memory_order_relaxed);
}

}  // namespace kelt_pcdn::main_access
