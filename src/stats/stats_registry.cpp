/*
 * Finds or makes the counters of a billing id and switches reporting on or off for all of them.
 * The stored services decide whether a manager made later also reports.
 */
#include "stats/stats_registry.h"

#include <utility>

#include "base/log.h"
#include "engine/state/sdk_info.h"

namespace kelt_pcdn::main_access {

StatsRegistry::StatsRegistry(const ServerConfig& config, const SdkInfo& info)
    : config_(config), info_(info), current_(info.getAppId(), config, info) {}

TotalStatsMgr& StatsRegistry::getStatsMgrByBillId(uint64_t billId) {
  if (billId == getBillId()) return current_;
  // std::map never moves its entries, so the references given out here and kept in TaskCounters
  // survive later insertions.
  const auto [entry, isNew] = others_.try_emplace(billId, billId, config_, info_);
  if (isNew) {
    LOG_INFO("[outer] Can't find billid [%llu] StatsMgr, make it.", billId);
    if (services_) entry->second.startReporting(*services_, current_);
  }
  return entry->second;
}

TaskCounters StatsRegistry::forTask(uint64_t billId, std::string resId) {
  return {getStatsMgrByBillId(billId), current_, std::move(resId)};
}

void StatsRegistry::startReporting(const ReportingServices& services) {
  services_ = services;
  current_.startReporting(services, current_);
  for (auto& [billId, stats] : others_) stats.startReporting(services, current_);
}

void StatsRegistry::stopReporting() {
  current_.stopReporting();
  for (auto& [billId, stats] : others_) stats.stopReporting();
  // Forgotten, so that a manager made after this only counts until startReporting() is called
  // again.
  services_.reset();
}

void StatsRegistry::onNetworkSwitch() {
  current_.onNetworkSwitch();
  for (auto& [billId, stats] : others_) stats.onNetworkSwitch();
}

}  // namespace kelt_pcdn::main_access
