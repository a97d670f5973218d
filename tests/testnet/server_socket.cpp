/*
 * Opens and binds non-blocking sockets, and converts between SockAddr and the kernel's sockaddr_in
 * for that. bindSocket retries while the address is in use, then writes the address it really got
 * back to its caller.
 */
#include "testnet/server_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "platform/clock.h"

namespace testnet {
namespace {

constexpr int kBindAttempts = 6000;
// 6000 attempts with 5999 pauses of 20 ms between them: about two minutes before giving up.
constexpr uint32_t kBindRetryMs = 20;

}  // namespace

platform::Descriptor bindSocket(int type, common::SockAddr& address) {
  platform::Descriptor bound(socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (type == SOCK_STREAM) {
    const int on = 1;  // A restart must not wait for its old connections to leave TIME_WAIT.
    setsockopt(bound.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in native = toNative(address);
  socklen_t size = sizeof native;
  for (int attempt = 1; bind(bound.handle(), reinterpret_cast<sockaddr*>(&native), size) != 0; ++attempt) {
    // Saved at once, since building the message below may change errno.
    const int error = errno;
    if (error != EADDRINUSE || attempt == kBindAttempts) {
      throw std::system_error(error, std::generic_category(), "bind " + address.Format());
    }
    platform::sleepMs(kBindRetryMs);
  }
  getsockname(bound.handle(), reinterpret_cast<sockaddr*>(&native), &size);
  address = fromNative(native);
  return bound;
}

sockaddr_in toNative(const common::SockAddr& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  // Copied unswapped, so ipv4() holds network byte order, while getPort() is in host order.
  native.sin_addr.s_addr = address.ipv4();
  native.sin_port = htons(address.getPort());
  return native;
}

common::SockAddr fromNative(const sockaddr_in& address) { return {address.sin_addr.s_addr, ntohs(address.sin_port)}; }

}  // namespace testnet
