#pragma once

#include <span>
#include <string_view>

#include "base/sock_addr.h"
#include "platform/socket.h"

namespace common {

/// The non-blocking socket under a TcpLink, used on the link's thread. A subclass can put a layer in between.
class LinkSocket {
 public:
  enum class Result { kDone = 0, kWantWrite = 1, kWantRead = 2, kError = -1, kPeerClosed = -2 };

  struct Outcome {
    Result result = Result::kDone;
    uint32_t done = 0;    ///< Bytes moved.
    int tlsError = 0;     ///< -8 to -1 from a secure layer; the plain socket has none.
    int systemError = 0;  ///< With kError.
  };

  virtual ~LinkSocket() = default;

  /// Makes the socket, bound to `local` when that names an address or a port.
  virtual bool GenSocket(const SockAddr& local);
  /// Starts a connection, or, once the socket is ready, tells how it went.
  virtual Outcome Connect(const SockAddr& peer);
  virtual Outcome Send(std::string_view bytes);
  virtual Outcome Recv(std::span<char> buffer);
  virtual void close();

  bool isInvalid() const { return !socket_.isOpen(); }
  platform::Handle getSocket() const { return socket_.handle(); }
  uint16_t localPort() const;

 private:
  enum class ConnectState { kNotConnected, kConnecting, kConnected };

  Outcome finishConnect();

  platform::Socket socket_;
  ConnectState state_ = ConnectState::kNotConnected;
};

/// Opens a socket that speaks IPv4 and IPv6. Answers 0 or an errno value.
int openDualStack(platform::Socket& socket, platform::Socket::Kind kind);

}  // namespace common
