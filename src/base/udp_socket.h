#pragma once

#include <memory>
#include <string_view>

#include "base/signals.h"
#include "base/sock_addr.h"
#include "base/task_scope.h"
#include "platform/socket.h"

namespace common {

/// A UDP socket that receives on a work thread. Use: Init, connect the signals, Bind, startRecv.
/// It takes no lock: Send and GetLocalPort work on any thread, but the owner keeps them apart from Init and Close.
/// A slot may close or destroy the socket.
class UDPSocket {
 public:
  explicit UDPSocket(std::shared_ptr<WorkThread> thread);
  ~UDPSocket();

  bool Init();
  bool Bind(const SockAddr& local);
  bool startRecv();
  /// From another thread, waits until the work thread has let go of the socket.
  void Close();

  /// True when the system took the datagram. Nothing is queued or retried.
  bool Send(std::string_view datagram, const SockAddr& to) const;
  /// 0 on failure.
  uint16_t GetLocalPort() const;

  /// One datagram, valid during the call, and its sender.
  signals::Signal<std::string_view, const SockAddr&> sigRead;
  /// After the datagrams of one receive, which may be many: what can wait for the end of a batch waits for this.
  signals::Signal<> sigBatchEnd;
  /// Reception has failed and ended.
  signals::Signal<> sigError;

 private:
  struct Reception;

  void recv();

  platform::Socket socket_;
  std::shared_ptr<Reception> reception_;
  TaskScope work_;
};

}  // namespace common
