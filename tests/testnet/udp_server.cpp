/*
 * Binds a socket to an address, reads one datagram per wake-up and passes what parses and is
 * admitted to the handler, along with its path; a reply leaves through the socket of the path's
 * local end.
 */
#include "testnet/udp_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "testnet/server_socket.h"

namespace testnet {

UdpServer::UdpServer(std::vector<common::SockAddr> addresses, FrameHandler onFrame)
    : FrameServer("testnet_udp"), addresses_(std::move(addresses)), on_frame_(std::move(onFrame)) {
  for (common::SockAddr& address : addresses_) {
    platform::Descriptor socket = bindSocket(SOCK_DGRAM, address);
    sockets_.emplace(address, std::move(socket));
  }
  call([this] {
    for (const common::SockAddr& address : addresses_) receive(address);
  });
}

UdpServer::~UdpServer() {
  // The watches end in the body, while the sockets they refer to are still open; the members are
  // destroyed after it.
  call([this] { work().cancelAll(); });
}

void UdpServer::receive(const common::SockAddr& local) {
  const platform::Handle socket = sockets_.at(local).handle();
  // Renewed before the read, so that a datagram dropped below still leaves the socket watched.
  work().whenReadable(socket, [this, local] { receive(local); });

  std::array<char, 2048> datagram;
  sockaddr_in source{};
  socklen_t sourceSize = sizeof source;
  const ssize_t size =
      recvfrom(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&source), &sourceSize);
  vex_vp2p::EasyPackage frame(datagram.size());
  // An error, -1, must be caught before the cast would turn it into a huge length.
  if (size <= 0 || !frame.parse(datagram.data(), static_cast<size_t>(size))) return;

  last_path_ = {local, fromNative(source)};
  if (admit(frame) && on_frame_) on_frame_(last_path_, frame);
}

void UdpServer::sendBytes(const Path& path, std::string_view datagram) const {
  const sockaddr_in to = toNative(path.remote);
  sendto(sockets_.at(path.local).handle(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

Path UdpServer::lastPath() const {
  return call([this] { return last_path_; });
}

}  // namespace testnet
