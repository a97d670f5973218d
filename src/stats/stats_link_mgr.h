#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/host_lookup.h"
#include "base/server_ip_mgr.h"
#include "base/task_scope.h"
#include "base/tcp_link.h"
#include "protocol/easy_pkg_decoder.h"
#include "protocol/messages/stats_messages.h"

namespace kelt_pcdn::main_access {

class ServerConfig;

/// Carries reports to the statistics server: connects when some are queued, and hangs up when all are answered or
/// the server has fallen silent. A report is sent once at most, since a second copy could be billed again, and a
/// server that left one unanswered is left for the next address. "pcdn_main".
class StatsLinkMgr final : private common::ITcpLinkCallBack {
 public:
  static constexpr std::array<uint16_t, 6> kServerPorts{13861, 23861, 33861, 43861, 53861, 63861};

  StatsLinkMgr(std::shared_ptr<common::WorkThread> thread, const ServerConfig& config, DnsManager& dns,
               std::string domain);
  ~StatsLinkMgr() override;

  /// Looks the server up.
  void startStatsServer();
  /// A full queue loses its oldest report.
  void AddMsg(vex_vp2p::BrixKeyStatReq report);
  /// Hangs up. Queued reports wait for the next AddMsg().
  void resetLink();
  /// A name that gave nothing usable is looked up again after the short pause.
  void onNetworkSwitch() { domain_.restartPause(); }

  /// Whether a report has yet to be written to a socket. Any thread.
  bool isSending() const { return sending_; }

 private:
  void onTcpConnect() override;
  void onTcpDisconnect(common::TcpError reason) override;
  void onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) override;
  void onTcpDataSend(uint32_t total, uint32_t left) override;

  void addServers(const std::deque<uint32_t>& ipv4s);
  bool chooseServer();
  void checkSendMsg();
  void openChannel();
  void sendAllMsg();
  void readAnswers();
  bool takeAnswer(const vex_vp2p::EasyPackage& package);
  void hangUpIfAnswered();
  void scheduleIdleTimer();
  void onIdleTimer();
  void dropConnection();
  void updateSending() { sending_ = !queue_.empty() || unwritten_count_ > 0; }
  size_t queueLimit() const;

  const ServerConfig& config_;

  ServerIPMgr servers_;
  NetAddr server_;
  uint32_t server_index_ = 0;
  uint32_t reopen_count_ = 0;  // Since the last successful connect.

  std::deque<vex_vp2p::BrixKeyStatReq> queue_;
  std::atomic<bool> sending_ = false;

  // The current connection.
  std::shared_ptr<common::TcpLink> link_;
  EasyPkgDecoder decoder_;
  uint32_t sent_count_ = 0;       // Handed to the link and not answered.
  uint32_t unwritten_count_ = 0;  // Handed to the link and not yet in the socket.
  uint32_t last_activity_ = 0;

  HostLookup domain_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
