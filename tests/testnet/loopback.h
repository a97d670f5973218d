#pragma once

#include <cstdint>
#include <string>

// The servers' ports are fixed, so processes that run side by side keep apart by address: each claims a block
// 127.x.y.0/24 for as long as it lives.
namespace testnet {

/// The IPv4 value of 127.x.y.`host` in this process's block; `host` is 1 to 254.
uint32_t ownIp(uint8_t host);
std::string ownIpText(uint8_t host);

}  // namespace testnet
