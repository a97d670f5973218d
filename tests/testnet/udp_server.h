#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "base/sock_addr.h"
#include "platform/descriptor.h"
#include "testnet/frame_server.h"

namespace testnet {

/// The two ends of a datagram, as a server sees them.
struct Path {
  common::SockAddr local;
  common::SockAddr remote;
};

/// Receives frames on some IPv4 addresses, from its construction on. Without a handler it is a probe: it records
/// what arrives and sends what it is told to.
class UdpServer final : public FrameServer {
 public:
  using FrameHandler = std::function<void(const Path&, const vex_vp2p::EasyPackage&)>;

  /// A port of 0 picks a free one. Throws when it cannot bind.
  explicit UdpServer(std::vector<common::SockAddr> addresses, FrameHandler onFrame = nullptr);
  ~UdpServer();

  const common::SockAddr& address(size_t index = 0) const { return addresses_.at(index); }

  // `path.local` is one of the server's addresses.
  void send(const Path& path, vex_vp2p::BaseMsg& message) const { sendBytes(path, toWire(message)); }
  void sendBytes(const Path& path, std::string_view datagram) const;
  /// From the first address.
  void sendTo(const common::SockAddr& remote, vex_vp2p::BaseMsg& message) const { send({address(), remote}, message); }

  /// Where the latest frame came from and went to.
  Path lastPath() const;

 private:
  void receive(const common::SockAddr& local);

  std::vector<common::SockAddr> addresses_;
  std::map<common::SockAddr, platform::Descriptor> sockets_;
  const FrameHandler on_frame_;
  Path last_path_;
};

}  // namespace testnet
