#pragma once

#include "stats/reporting_services.h"
#include "stats/stat_blocks.h"

namespace kelt_pcdn::main_access {

/// The counters under the keys by which the statistics server knows them, each cut to 32 bits.
ReportCounters toReportCounters(const GlobalStatBlock& global, const TaskStatBlock& tasks);

}  // namespace kelt_pcdn::main_access
