#pragma once

#include <cstdint>
#include <map>

#include "base/sock_addr.h"

namespace kelt_pcdn::main_access {

// What a datagram makes us send to an address that has never answered us, such as a punch back to a relayed caller,
// an answer to a peer that is not confirmed, or the ping that checks an address. The source of a datagram can be
// forged, so each could be aimed at a victim: a second lets through a few to each address and a few dozen in all.
// On "pcdn_main".
class StrangerLimit {
 public:
  static constexpr uint32_t kPeriodMs = 1000;
  static constexpr uint32_t kPerAddress = 4;
  static constexpr uint32_t kOverall = 64;

  // Whether one more may go to `to` now; it is then counted.
  bool pass(const common::SockAddr& to, uint32_t now) {
    if (now - period_start_ >= kPeriodMs) {
      period_start_ = now;
      sent_.clear();
      overall_ = 0;
    }
    if (overall_ >= kOverall) return false;
    uint32_t& toAddress = sent_[to];
    if (toAddress >= kPerAddress) return false;
    ++toAddress;
    ++overall_;
    return true;
  }

 private:
  uint32_t period_start_ = 0;
  uint32_t overall_ = 0;
  std::map<common::SockAddr, uint32_t> sent_;  // at most kOverall entries
};

}  // namespace kelt_pcdn::main_access
