#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/signals.h"
#include "base/sock_addr.h"
#include "base/task_scope.h"
#include "platform/socket.h"

namespace common {

/// A UDP socket whose datagrams are handled on a work thread. Use: Init, connect the signals, Bind, startRecv.
///
/// A thread of its own ("pcdn_udp_read") does nothing but take runs of datagrams off the socket into a few batches of
/// storage and hand them to the work thread in order, so that the system's buffer is emptied however long the work
/// thread is busy. When every batch waits for the work thread, it stops reading until one is free: then the system
/// drops what does not fit, and says so (sigDrops). It sleeps while nothing arrives.
///
/// It takes no lock of the owner's: Send and GetLocalPort work on any thread, but the owner keeps them apart from Init
/// and Close. A slot may close or destroy the socket.
class UDPSocket {
 public:
  explicit UDPSocket(std::shared_ptr<WorkThread> thread);
  ~UDPSocket();

  bool Init();
  bool Bind(const SockAddr& local);
  /// False without a socket or when the system refuses the reading thread.
  bool startRecv();
  /// From another thread, waits until the work thread has let go of the socket.
  void Close();

  /// True when the system took the datagram. Nothing is queued or retried.
  bool Send(std::string_view datagram, const SockAddr& to) const;
  /// 0 on failure.
  uint16_t GetLocalPort() const;
  /// What the system's buffer holds of datagrams, with a margin: it charges what it granted with its own cost of each
  /// message too, about as much again as the data when each datagram comes as a message of its own, a tenth for a
  /// coalesced run. 0 before Init.
  uint32_t receiveBufferDataBytes() const { return receive_buffer_data_bytes_; }

  /// One datagram, valid during the call, and its sender.
  signals::Signal<std::string_view, const SockAddr&> sigRead;
  /// After the datagrams of a few receives that were handed over together, which may be thousands: what can wait
  /// for the end of a batch waits for this.
  signals::Signal<> sigBatchEnd;
  /// Before the datagrams of a receive: how many the system dropped for a full buffer since the last count. A
  /// coalesced run counts once.
  signals::Signal<uint32_t> sigDrops;
  /// Reception has failed and ended.
  signals::Signal<> sigError;

 private:
  struct Reception;

  void handReady();
  void dispatch(const platform::DatagramBatch& batch, Reception& reception);
  void onReadError(int error);

  platform::Socket socket_;
  uint32_t receive_buffer_data_bytes_ = 0;
  std::shared_ptr<Reception> reception_;
  TaskScope work_;
};

}  // namespace common
