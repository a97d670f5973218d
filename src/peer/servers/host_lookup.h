#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/dns_manager.h"
#include "base/task_scope.h"

namespace kelt_pcdn::main_access {

// Looks one server's name up, and brings the answers from "pcdn_dns" to its owner's thread. It hears every answer
// for that name, also those that others asked for.
class HostLookup final : private IDnsResolveCallBack {
 public:
  // The list is empty after a failure.
  using Handler = std::function<void(const std::deque<uint32_t>& ipv4s)>;

  HostLookup(DnsManager& dns, std::shared_ptr<common::WorkThread> thread, std::string host, Handler handler)
      : dns_(dns), host_(std::move(host)), handler_(std::move(handler)), work_(std::move(thread)) {}
  ~HostLookup() override { dns_.removeHandler(this); }

  const std::string& host() const { return host_; }
  void ask() { dns_.addTaskHosts(host_, this); }

 private:
  void onDnsResolved(const std::string& /*host*/, const std::deque<uint32_t>& ipv4s) override {
    work_.post([this, ipv4s] { handler_(ipv4s); });
  }

  DnsManager& dns_;
  const std::string host_;
  const Handler handler_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
