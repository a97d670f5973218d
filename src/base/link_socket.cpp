#include "base/link_socket.h"

#include "base/log.h"
#include "platform/process.h"

namespace common {

int openDualStack(platform::Socket& socket, platform::Socket::Kind kind) {
  if (const int error = socket.open(kind)) return error;
  if (const int error = socket.enableDualStack()) LOG_WARN("[SockAddr] ipv4Mapped failed: %d", error);
  return 0;
}

bool LinkSocket::GenSocket(const SockAddr& local) {
  LinkSocket::close();
  if (openDualStack(socket_, platform::Socket::Kind::kStream) != 0) {
    LOG_ERROR("[LinkSocket] %p create socket failed!", this);
    return false;
  }
  if (local.hasIpv4OrPort() && socket_.bind(local.endpoint()) != 0) {
    LOG_ERROR("[LinkSocket] %p bind socket failed, fd:%u", this, getSocket());
    close();
    return false;
  }
  return true;
}

LinkSocket::Outcome LinkSocket::Connect(const SockAddr& peer) {
  if (state_ == ConnectState::kConnected) return {};
  if (state_ == ConnectState::kConnecting) return finishConnect();

  const platform::IoResult result = socket_.connect(peer.endpoint());
  if (result.wouldBlock()) {
    state_ = ConnectState::kConnecting;
    return {Result::kWantWrite};
  }
  if (!result.ok()) return {.result = Result::kError, .systemError = result.error};
  state_ = ConnectState::kConnected;
  return {};
}

LinkSocket::Outcome LinkSocket::finishConnect() {
  if (const int error = socket_.pendingError()) {
    LOG_ERROR("[LinkSocket] %p socket %u connect error, errno:%d!", this, getSocket(), error);
    state_ = ConnectState::kNotConnected;
    return {.result = Result::kError, .systemError = error};
  }
  LOG_NOTICE("[LinkSocket] %p Connect event, ret: %d", this, 0);
  state_ = ConnectState::kConnected;
  return {};
}

LinkSocket::Outcome LinkSocket::Send(std::string_view bytes) {
  if (isInvalid()) return {Result::kError};
  const platform::IoResult result = socket_.send(bytes);
  if (result.count > 0) return {.done = static_cast<uint32_t>(result.count)};
  if (result.wouldBlock()) return {Result::kWantWrite};
  if (result.ok()) {
    LOG_ERROR("[LinkSocket] %p socket fd %d send error", this, getSocket());
    return {Result::kPeerClosed};
  }
  LOG_ERROR("[LinkSocket] %p socket fd %d send error, reason:%s", this, getSocket(), platform::errorText(result.error));
  return {.result = Result::kError, .systemError = result.error};
}

LinkSocket::Outcome LinkSocket::Recv(std::span<char> buffer) {
  if (isInvalid()) return {Result::kError};
  const platform::IoResult result = socket_.receive(buffer);
  if (result.count > 0) return {.done = static_cast<uint32_t>(result.count)};
  if (result.wouldBlock()) return {Result::kWantRead};
  if (result.ok()) {
    LOG_ERROR("[LinkSocket] %p socket fd %d recv error, ret is 0", this, getSocket());
    return {Result::kPeerClosed};
  }
  LOG_ERROR("[LinkSocket] %p socket fd %d recv error, reason:%s", this, getSocket(), platform::errorText(result.error));
  return {.result = Result::kError, .systemError = result.error};
}

void LinkSocket::close() {
  socket_.close();
  state_ = ConnectState::kNotConnected;
}

uint16_t LinkSocket::localPort() const {
  uint16_t port = 0;
  socket_.localPort(port);
  return port;
}

}  // namespace common
