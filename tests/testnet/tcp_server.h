#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/sock_addr.h"
#include "platform/descriptor.h"
#include "protocol/easy_pkg_decoder.h"
#include "testnet/frame_server.h"

namespace testnet {

using ConnectionId = uint64_t;

/// Accepts connections on some ports of one address and cuts what they send into frames. It listens from its
/// construction on, and closes a connection that sends garbage.
class TcpServer final : public FrameServer {
 public:
  using FrameHandler = std::function<void(ConnectionId, const vex_vp2p::EasyPackage&)>;
  using CloseHandler = std::function<void(ConnectionId)>;

  /// A port of 0 picks a free one, which is kept over restarts. Throws when it cannot listen.
  TcpServer(uint32_t ip, std::vector<uint16_t> ports, FrameHandler onFrame, CloseHandler onClose = nullptr);
  ~TcpServer() { stop(); }

  uint32_t ip() const { return ip_; }
  std::vector<uint16_t> ports() const;

  /// Down: every connection is closed and new ones are refused.
  void stop();
  /// After stop().
  void start();
  void restart() {
    stop();
    start();
  }

  // A connection that has ended is ignored.
  void send(ConnectionId id, vex_vp2p::BaseMsg& message) { sendBytes(id, toWire(message)); }
  void sendBytes(ConnectionId id, std::string_view bytes);
  void close(ConnectionId id);
  void sendBytesToAll(std::string_view bytes);
  void closeAll();

  /// Hostile answers: the next frame gets these bytes and the handler does not see it. Several queue up.
  void answerNextWith(std::string bytes, bool thenClose = false);

  size_t openConnections() const;
  size_t acceptedConnections() const;

 private:
  struct Connection {
    platform::Descriptor socket;
    kelt_pcdn::main_access::EasyPkgDecoder decoder;
    common::TaskId wait = common::kNoTask;
  };
  struct ScriptedAnswer {
    std::string bytes;
    bool thenClose;
  };

  void accept(platform::Handle listener);
  void receive(ConnectionId id);
  void handle(ConnectionId id, const vex_vp2p::EasyPackage& frame);

  const uint32_t ip_;
  std::vector<uint16_t> ports_;
  const FrameHandler on_frame_;
  const CloseHandler on_close_;
  std::vector<platform::Descriptor> listeners_;
  std::map<ConnectionId, Connection> connections_;
  ConnectionId last_id_ = 0;
  std::deque<ScriptedAnswer> script_;
};

}  // namespace testnet
