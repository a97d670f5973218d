#pragma once

namespace kelt_pcdn::main_access {

class ConfigMgr;
class ResChannelMgr;
class SdkInfo;
class ServerConfig;
class StatsRegistry;

// What the node manager and its parts use of the engine. All of it outlives them.
struct NodeContext {
  const ServerConfig& config;
  const ConfigMgr& switches;
  const SdkInfo& self;
  StatsRegistry& stats;
  ResChannelMgr& channels;
};

}  // namespace kelt_pcdn::main_access
