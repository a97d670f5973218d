#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "protocol/messages/stats_messages.h"
#include "testnet/tcp_server.h"

namespace testnet {

/// The statistics server: answers each report and keeps it, decoded. Any thread may call any operation.
class StatsServer {
 public:
  using Report = vex_vp2p::BrixKeyStatReq;

  /// Listens on all six ports.
  explicit StatsServer(uint32_t ip);

  /// For stop(), start(), restart(), garbage by answerNextWith(), and the counts of connections.
  TcpServer& tcp() { return tcp_; }
  /// A silent server still keeps the reports.
  void setSilent(bool silent) { silent_ = silent; }
  /// The result in its answers; 0 accepts.
  void setResult(int32_t result) { result_ = result; }

  // Oldest first.
  std::vector<Report> reports() const;
  std::vector<Report> flowReports() const;
  /// The sum of one report key over all reports.
  uint64_t total(uint32_t reportKey) const;
  void forgetReports();
  /// Frames that held no report.
  size_t damagedFrames() const { return damaged_frames_; }

 private:
  void onFrame(ConnectionId id, const vex_vp2p::EasyPackage& frame);

  std::atomic<bool> silent_ = false;
  std::atomic<int32_t> result_ = 0;
  std::atomic<size_t> damaged_frames_ = 0;
  std::vector<Report> reports_;
  TcpServer tcp_;
};

}  // namespace testnet
