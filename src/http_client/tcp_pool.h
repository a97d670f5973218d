#pragma once

#include <map>
#include <memory>
#include <set>

#include "base/tcp_link.h"

namespace http_client {

/// A connection that the pool counts.
class TcpLinkWrapper final : public common::TcpLink {
 public:
  TcpLinkWrapper(const common::SockAddr& serverAddr, std::shared_ptr<common::ITcpLinkCallBack> owner,
                 std::shared_ptr<common::WorkThread> thread)
      : TcpLink(std::move(thread), std::move(owner)), server_addr_(serverAddr) {}

 private:
  friend class TcpPool;

  const common::SockAddr server_addr_;
  bool idle_ = false;
  uint32_t idle_since_ = 0;
};

/// Keeps connections open between requests to the same address and port. On the client's thread.
class TcpPool {
 public:
  using Link = std::shared_ptr<TcpLinkWrapper>;
  static constexpr size_t kUnlimited = 0;

  TcpPool(size_t maxTotal, size_t maxPerHost, uint32_t idleTimeoutMs)
      : max_total_(maxTotal), max_per_host_(maxPerHost), idle_timeout_ms_(idleTimeoutMs) {}

  /// An idle connection, or a new one that the caller connects. Null at a limit.
  Link GetTcpLink(std::shared_ptr<common::ITcpLinkCallBack> owner, std::shared_ptr<common::WorkThread> thread,
                  const common::SockAddr& server);
  /// `reset` closes the connection instead of keeping it.
  void FreeTcpLink(const Link& link, bool reset);
  /// Drops the idle connections that are broken or too old.
  void OnTimeOut(uint32_t now);
  bool canCreate(const common::SockAddr& server) const;
  void clear();

 private:
  bool isExpired(const TcpLinkWrapper& link, uint32_t now) const;

  const size_t max_total_;
  const size_t max_per_host_;
  const uint32_t idle_timeout_ms_;
  std::map<common::SockAddr, std::set<Link>> links_;  // In use and idle.
  size_t total_ = 0;
};

}  // namespace http_client
