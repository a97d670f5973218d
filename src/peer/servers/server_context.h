#pragma once

#include <memory>

namespace common {
class WorkThread;
}

namespace kelt_pcdn {
class DnsManager;
}

namespace kelt_pcdn::main_access {

class ConfigMgr;
class SdkInfo;
class ServerConfig;
class StatsRegistry;

// What the clients of the network's servers work with. All of it outlives them.
struct ServerContext {
  std::shared_ptr<common::WorkThread> thread;  // "pcdn_main"
  const ServerConfig& config;
  const ConfigMgr& configMgr;
  SdkInfo& info;
  StatsRegistry& stats;
  DnsManager& dns;
};

}  // namespace kelt_pcdn::main_access
