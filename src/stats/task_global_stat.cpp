#include "stats/task_global_stat.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/utils.h"
#include "platform/process_wide.h"

namespace kelt_pcdn::main_access {
namespace {

std::vector<std::string> nonEmptyPieces(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  Utils::split(pieces, text, separator);
  std::erase(pieces, "");
  return pieces;
}

/// The number of the first well-formed pair with that key; 0 without one.
uint64_t amountOf(const std::vector<std::string>& pairs, std::string_view key) {
  for (const std::string& pair : pairs) {
    const std::vector<std::string> parts = nonEmptyPieces(pair, "=");
    if (parts.size() == 2 && parts[0] == key) return Utils::strToUint64(parts[1]);
  }
  return 0;
}

}  // namespace

TaskGlobalStat& TaskGlobalStat::instance() {
  // "pcdn_main" adds to it as tasks complete, also after a host has exited without uninitialising.
  static platform::ProcessWide<TaskGlobalStat> stat;
  return stat.value;
}

void TaskGlobalStat::onRecvDataStat(std::string_view stat) {
  const std::vector<std::string> pairs = nonEmptyPieces(stat, "&");
  const uint64_t cdn = amountOf(pairs, "cdnLen");
  const uint64_t p2p = amountOf(pairs, "p2pLen");

  const AutoLock guard(lock_);
  totals_.cdn += cdn;
  totals_.p2p += p2p;
  LOG_DEBUG("[TaskEntry] onRecvDataStat origiStr %s cdn %lld p2p %lld cur cdn %lld p2p %lld", stat, cdn, p2p,
            totals_.cdn, totals_.p2p);
}

TaskGlobalStat::Totals TaskGlobalStat::totals() const {
  const AutoLock guard(lock_);
  return totals_;
}

}  // namespace kelt_pcdn::main_access
