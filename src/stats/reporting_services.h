#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace common {
class WorkThread;
}

namespace kelt_pcdn {
class DnsManager;
}

namespace kelt_pcdn::main_access {

/// Report key to value, as the statistics server gets them.
using ReportCounters = std::map<uint32_t, uint32_t>;

/// What reporting needs beyond counting. All of it must last until reporting is stopped.
struct ReportingServices {
  std::shared_ptr<common::WorkThread> thread;
  DnsManager* dns = nullptr;
  std::string serverHost;
  std::function<bool()> isP2pEnabled;
  /// Adds, and then clears, the peer transfer's counters of a billing id. May be empty.
  std::function<void(ReportCounters&, uint64_t billId)> loadTransferStats;
};

}  // namespace kelt_pcdn::main_access
