#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/address.h"
#include "platform/descriptor.h"

// Operations that answer an int answer 0 or an errno value.
namespace platform {

/// Storage for the datagrams of one Socket::receiveBatch. Never cleared, so only the pages in use are resident.
///
/// A socket that coalesces (Socket::enableReceiveCoalescing) may get a run of datagrams of one sender in one system
/// message; the batch cuts it back into those datagrams, so a reader sees the same datagrams in the same order either
/// way.
class DatagramBatch {
 public:
  /// System messages to one receive.
  static constexpr size_t kCapacity = 64;
  static constexpr size_t kMaxDatagram = 65535;

  DatagramBatch();
  ~DatagramBatch();

  /// Of the last receive.
  size_t size() const;
  std::string_view bytes(size_t index) const;
  Endpoint sender(size_t index) const;
  /// The last receive took as many messages as it could: more may be waiting.
  bool filled() const;
  /// The system's count of the datagrams that it dropped for a full buffer before those of the last receive, where the
  /// socket tells it (Socket::enableDropCount) and has dropped any. It counts from the socket's start and wraps.
  std::optional<uint32_t> dropCount() const;

 private:
  friend class Socket;
  struct Slots;
  void cut(size_t messages);

  std::unique_ptr<Slots> slots_;
};

/// A non-blocking IPv6 socket that never raises SIGPIPE.
class Socket {
 public:
  enum class Kind { kStream, kDatagram };

  int open(Kind kind);
  void close() { descriptor_.close(); }
  bool isOpen() const { return descriptor_.valid(); }
  Handle handle() const { return descriptor_.handle(); }

  /// Lets the socket speak IPv4 as well, through mapped addresses.
  int enableDualStack() const;
  /// What the system granted of a receive buffer that was asked for, as it counts: it counts its own overhead too,
  /// and grants twice what it allows. The limit is the system's ceiling for an unprivileged program.
  struct ReceiveBuffer {
    int grantedBytes = 0;
    bool forced = false;  ///< The ceiling did not apply: the process has the privilege to pass it.
    int limitBytes = 0;   ///< 0 where unknown.
  };
  /// Tries past the system's ceiling first, which a privileged host may, then within it.
  ReceiveBuffer askReceiveBuffer(int bytes) const;
  /// Lets the system hand a datagram socket runs of equal datagrams from one sender as one message, which
  /// receiveBatch cuts apart again. An error where the system cannot do it; the socket then works as before.
  int enableReceiveCoalescing() const;
  /// Lets each receive tell how many datagrams the system has dropped for a full buffer: DatagramBatch::dropCount.
  int enableDropCount() const;
  int bind(const Endpoint& local) const;
  int localPort(uint16_t& port) const;

  /// `wouldBlock` means under way: wait until the socket is writable, then ask pendingError().
  IoResult connect(const Endpoint& peer) const;
  int pendingError() const;

  IoResult send(std::string_view bytes) const;
  /// A count of 0 without an error: the peer has closed.
  IoResult receive(std::span<char> buffer) const;

  IoResult sendTo(std::string_view datagram, const Endpoint& to) const;
  /// The count is of datagrams, as DatagramBatch::size().
  IoResult receiveBatch(DatagramBatch& batch) const;

 private:
  Descriptor descriptor_;
};

/// Asks the system for a route to the target. Nothing is sent.
bool hasRouteTo(const Endpoint& target);

}  // namespace platform
