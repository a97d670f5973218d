#pragma once

#include <cstdint>

#include "base/sock_addr.h"
#include "platform/descriptor.h"

struct sockaddr_in;

namespace testnet {

/// A non-blocking IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM), bound to `address`; a port of 0 is replaced by
/// the one that the system chose. A fixed port may be held for a while by some other process's wildcard socket, so
/// this waits for it. Throws when it cannot bind.
platform::Descriptor bindSocket(int type, common::SockAddr& address);

sockaddr_in toNative(const common::SockAddr& address);
common::SockAddr fromNative(const sockaddr_in& address);

}  // namespace testnet
