#include "testnet/loopback.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/utils.h"

namespace testnet {
namespace {

constexpr uint32_t kBlockCount = 254 * 256;

// The claim is an abstract socket name, which the system frees however the process ends.
uint32_t claimBlock() {
  const int claim = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (uint32_t attempt = 0; attempt < kBlockCount; ++attempt) {
    const uint32_t block = (static_cast<uint32_t>(getpid()) + attempt) % kBlockCount;
    sockaddr_un name{.sun_family = AF_UNIX};
    std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "pcdn-testnet-%u", block);
    if (bind(claim, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0) return block;
  }
  throw std::runtime_error("no block of loopback addresses is free");
}

}  // namespace

uint32_t ownIp(uint8_t host) {
  static const uint32_t block = claimBlock();
  return 127 | (1 + block / 256) << 8 | (block % 256) << 16 | uint32_t{host} << 24;
}

std::string ownIpText(uint8_t host) { return kelt_pcdn::Utils::ipToString(ownIp(host)); }

}  // namespace testnet
