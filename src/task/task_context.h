#pragma once

#include <memory>

namespace common {
class WorkThread;
}

namespace kelt_pcdn::main_access {

class CacheMgr;
class Callbacker;
class ConfigMgr;
class HttpStats;
class ResChannelMgr;
class SdkInfo;
class ServerConfig;
class StatsRegistry;

// The parts of the engine that tasks and their entries work with. All of them outlive the task manager.
struct TaskContext {
  std::shared_ptr<common::WorkThread> workThread;  // "pcdn_main"
  CacheMgr& cache;
  const ServerConfig& config;
  ConfigMgr& configMgr;
  SdkInfo& sdkInfo;
  StatsRegistry& stats;
  Callbacker& callbacker;
  ResChannelMgr& channels;
  HttpStats& httpStats;
};

}  // namespace kelt_pcdn::main_access
