/*
 * Serves several listening ports, with the open connections kept in a map by id. The accept and
 * receive steps re-arm their own wait; received bytes go through the connection's decoder, and
 * each admitted frame goes to a scripted answer or else to the handler. State is reached through
 * call(), which may be nested, so handlers can use the public methods too.
 */
#include "testnet/tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "testnet/server_socket.h"

namespace testnet {

TcpServer::TcpServer(uint32_t ip, std::vector<uint16_t> ports, FrameHandler onFrame, CloseHandler onClose)
    : FrameServer("testnet_tcp"),
      ip_(ip),
      ports_(std::move(ports)),
      on_frame_(std::move(onFrame)),
      on_close_(std::move(onClose)) {
  start();
}

std::vector<uint16_t> TcpServer::ports() const {
  return call([this] { return ports_; });
}

void TcpServer::start() {
  // Bound on the caller's thread, which is the one that can catch a failure.
  std::vector<uint16_t> boundPorts = ports();
  std::vector<platform::Descriptor> listeners;
  for (uint16_t& port : boundPorts) {
    common::SockAddr address(ip_, port);
    // If a later port fails, the exception leaves ports_ and listeners_ as they were.
    listeners.push_back(bindSocket(SOCK_STREAM, address));
    listen(listeners.back().handle(), SOMAXCONN);
    port = address.getPort();
  }
  call([&] {
    // A requested 0 is now a real number, so start() after stop() binds the same port again.
    ports_ = boundPorts;
    listeners_ = std::move(listeners);
    for (const platform::Descriptor& listener : listeners_) accept(listener.handle());
  });
}

void TcpServer::stop() {
  call([this] {
    // Before the descriptors close, so that no wait is left on a closed handle.
    work().cancelAll();
    listeners_.clear();
    closeAll();
  });
}

void TcpServer::accept(platform::Handle listener) {
  // Re-armed first, so that the listener stays watched when accept4 yields nothing.
  work().whenReadable(listener, [this, listener] { accept(listener); });
  platform::Descriptor socket(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket.valid()) return;

  // Sends block, which keeps them simple, but not for ever on a client that has stopped reading.
  const timeval sendLimit{.tv_sec = 5, .tv_usec = 0};
  const int on = 1;
  setsockopt(socket.handle(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  setsockopt(socket.handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Ids start at 1 and are not reused, so a late call for an ended connection cannot hit a newer
  // one.
  connections_[++last_id_].socket = std::move(socket);
  receive(last_id_);
}

void TcpServer::receive(ConnectionId id) {
  Connection& connection = connections_.at(id);
  connection.wait = work().whenReadable(connection.socket.handle(), [this, id] { receive(id); });

  std::array<char, 16384> block;
  const ssize_t size = recv(connection.socket.handle(), block.data(), block.size(), MSG_DONTWAIT);
  // Nothing to read yet, and the wait is already armed. Below, 0 means that the client closed its
  // end.
  if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (size <= 0) return close(id);

  connection.decoder.append({block.data(), static_cast<size_t>(size)});
  while (const auto frame = connection.decoder.next()) {
    handle(id, *frame);
    // The handler may have closed this connection, which destroys the decoder that the loop would
    // use next.
    if (!connections_.contains(id)) return;
  }
  if (connection.decoder.sawGarbage()) close(id);
}

void TcpServer::handle(ConnectionId id, const vex_vp2p::EasyPackage& frame) {
  if (!admit(frame)) return;
  if (script_.empty()) return on_frame_(id, frame);

  // The script is shared by all connections: whichever sends the next admitted frame gets the
  // front entry.
  const ScriptedAnswer answer = std::move(script_.front());
  script_.pop_front();
  sendBytes(id, answer.bytes);
  if (answer.thenClose) close(id);
}

void TcpServer::sendBytes(ConnectionId id, std::string_view bytes) {
  call([&] {
    const auto found = connections_.find(id);
    while (found != connections_.end() && !bytes.empty()) {
      const ssize_t sent = ::send(found->second.socket.handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  });
}

void TcpServer::sendBytesToAll(std::string_view bytes) {
  call([&] {
    for (const auto& entry : connections_) sendBytes(entry.first, bytes);
  });
}

void TcpServer::close(ConnectionId id) {
  call([&] {
    // Taken out of the map first, so a handler that calls close(id) again finds nothing. The
    // socket lives until the entry goes out of scope, after the wait is cancelled.
    auto entry = connections_.extract(id);
    if (entry.empty()) return;
    work().cancel(entry.mapped().wait);
    if (on_close_) on_close_(id);
  });
}

void TcpServer::closeAll() {
  call([this] {
    while (!connections_.empty()) close(connections_.begin()->first);
  });
}

void TcpServer::answerNextWith(std::string bytes, bool thenClose) {
  call([&] { script_.push_back({std::move(bytes), thenClose}); });
}

size_t TcpServer::openConnections() const {
  return call([this] { return connections_.size(); });
}

size_t TcpServer::acceptedConnections() const {
  return call([this] { return static_cast<size_t>(last_id_); });
}

}  // namespace testnet
