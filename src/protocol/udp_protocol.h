#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "base/signals.h"
#include "base/sock_addr.h"
#include "base/task_scope.h"
#include "protocol/base_msg.h"

namespace common {

class UDPSocket;

/// Gets one parsed frame and its sender. The package is reused for the next datagram, so a handler copies what it
/// keeps.
using UdpMsgHandler = std::function<void(const vex_vp2p::EasyPackage&, const SockAddr&)>;

/// A UDP endpoint for frames: it sends messages, hands each received frame to the handler of its command, and replaces
/// its socket when that fails.
///
/// Any thread may call any operation. Handlers and error callbacks run on the work thread with no lock held, and
/// survive a restart. A handler may stop or destroy the endpoint.
class UdpProtocol : public signals::Receiver {
 public:
  using ErrorCallback = std::function<void(uint32_t now)>;
  using BatchEndCallback = std::function<void()>;
  using DropsCallback = std::function<void(uint32_t drops)>;

  /// Without a bind address every start takes a new random port.
  explicit UdpProtocol(std::shared_ptr<WorkThread> thread, std::optional<SockAddr> bindAddress = std::nullopt);
  /// The same without a bind address; the text is only kept.
  UdpProtocol(std::shared_ptr<WorkThread> thread, std::string addressText);
  ~UdpProtocol() override;

  /// Both wait for the work thread, so do not call them with a lock held that a handler takes. After a failed bind the
  /// endpoint stays without a socket until the next Start(). No handler runs once Stop() has returned. Start answers
  /// false only when the system refused the socket's reading thread, as it may refuse any of the engine's threads;
  /// the endpoint then has no socket either.
  bool Start();
  void Stop();

  /// A command keeps its first handler, for the life of the endpoint.
  void RegisterHandler(vex_vp2p::Command command, UdpMsgHandler handler);
  /// Called after a failed socket has been replaced; the local port is another by then.
  void addOnErrorCallback(ErrorCallback callback);
  /// Called on the work thread after the handlers of the datagrams that arrived together, which may be many, so that
  /// work that one datagram would not justify is done once for all of them. Like a handler, it may stop or destroy the
  /// endpoint. A batch that a handler ends by stopping the endpoint has no end.
  void addOnBatchEnd(BatchEndCallback callback);
  /// Called on the work thread, before the handlers of a receive, when the system has dropped datagrams for a full
  /// receive buffer since the last call: how many (a coalesced run counts once). Like a handler, it may stop or
  /// destroy the endpoint.
  void addOnSocketDrops(DropsCallback callback);

  /// Encodes the message and sends it as one datagram. True when the system took it.
  bool Send(vex_vp2p::BaseMsg& message, bool scramble, const SockAddr& to);
  /// Sends a finished or a received frame as it is.
  bool Send(const vex_vp2p::EasyPackage& package, const SockAddr& to);

  /// 0 without a socket.
  uint16_t GetLocalPort() const;
  /// What the socket's receive buffer holds of datagrams' data (UDPSocket::receiveBufferDataBytes); 0 without a socket.
  uint32_t receiveBufferDataBytes() const;

 private:
  /// False when the reading thread was refused.
  bool openSocket();
  bool bindSocket(UDPSocket& socket);
  void closeSocket();
  void replaceFailedSocket();
  void onData(std::string_view datagram, const SockAddr& from);
  void onBatchEnd();
  void onDrops(uint32_t drops);
  std::shared_ptr<const UdpMsgHandler> findHandler(vex_vp2p::Command command);
  bool sendDatagram(std::string_view datagram, const SockAddr& to);

  const std::optional<SockAddr> bind_address_;
  std::string address_text_;

  /// Work thread only. A datagram's command is nearly always the last one's, whose handler, once registered, stays.
  const std::shared_ptr<vex_vp2p::EasyPackage> received_;
  uint16_t last_port_ = 0;
  vex_vp2p::Command last_command_{};
  std::shared_ptr<const UdpMsgHandler> last_handler_;

  mutable kelt_pcdn::CriticalSection handlers_lock_;
  std::map<vex_vp2p::Command, std::shared_ptr<const UdpMsgHandler>> handlers_;
  std::vector<ErrorCallback> error_callbacks_;
  /// Replaced, never changed, so that a batch's end takes the lock only to copy the pointer.
  std::shared_ptr<const std::vector<BatchEndCallback>> batch_end_callbacks_;
  std::vector<DropsCallback> drops_callbacks_;

  /// Held across a send. A lock of its own, so that reception never waits for another thread's system call.
  mutable kelt_pcdn::CriticalSection socket_lock_;
  std::unique_ptr<UDPSocket> socket_;

  TaskScope work_;
};

}  // namespace common
