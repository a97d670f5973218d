/*
 * Decodes each incoming frame into a report, stores it and answers with a settable result. Storing
 * happens in the TCP server's frame handler; readers reach the same vector through tcp_.call and
 * get copies or a sum.
 */
#include "testnet/stats_server.h"

#include <utility>

namespace testnet {

// tcp_ is the last member, because it listens as soon as it is constructed and its handler uses
// the others.
StatsServer::StatsServer(uint32_t ip)
    : tcp_(ip, {13861, 23861, 33861, 43861, 53861, 63861},
           [this](ConnectionId id, const vex_vp2p::EasyPackage& frame) { onFrame(id, frame); }) {}

void StatsServer::onFrame(ConnectionId id, const vex_vp2p::EasyPackage& frame) {
  std::optional<Report> report = decodeAs<Report>(frame);
  if (!report) {
    ++damaged_frames_;
    return;
  }
  reports_.push_back(std::move(*report));
  if (silent_) return;

  vex_vp2p::BrixKeyStatRsp answer;
  answer.result = result_;
  tcp_.send(id, answer);
}

std::vector<StatsServer::Report> StatsServer::reports() const {
  return tcp_.call([this] { return reports_; });
}

std::vector<StatsServer::Report> StatsServer::flowReports() const {
  std::vector<Report> flows = reports();
  std::erase_if(flows, [](const Report& report) { return report.reportKind != "flow_log"; });
  return flows;
}

void StatsServer::forgetReports() {
  tcp_.call([this] { reports_ = std::vector<Report>(); });
}

// Reports without the key add nothing: values 3 and 4 and one report lacking it give 7.
uint64_t StatsServer::total(uint32_t reportKey) const {
  return tcp_.call([&] {
    uint64_t sum = 0;
    for (const Report& report : reports_) {
      if (const auto found = report.counters.find(reportKey); found != report.counters.end()) sum += found->second;
    }
    return sum;
  });
}

}  // namespace testnet
