#pragma once

#include <cstdint>

namespace kelt_pcdn::p2plib {

// How one transfer ended. The values reach the host inside a task's error code.
enum class eP2PError : uint32_t {
  P2P_OK = 0,
  P2P_STOPPED = 1,                   // Statistics only: whoever stops a transfer hears no more of it.
  P2P_ERR_DOWN_FAIL = 2000,          // Ran past its deadline.
  P2P_ERR_RECV_TIMEOUT = 2007,       // The data stopped coming.
  P2P_ERR_RANGE_RSP_TIMEOUT = 2008,  // The peer never answered the request.
  P2P_ERR_NO_ENOUGH_BW = 2009,
  P2P_ERR_NO_REQUIRE_FILE = 2010,
  P2P_ERR_NO_REQUIRE_DATA = 2011,
  P2P_ERR_RATE_LIMIT = 2013,
  P2P_ERR_REFUSED = 2014,  // Any other refusal.
};

}  // namespace kelt_pcdn::p2plib
