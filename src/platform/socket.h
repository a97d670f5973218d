#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/address.h"
#include "platform/descriptor.h"

// Operations that answer an int answer 0 or an errno value.
namespace platform {

/// Storage for the datagrams of one Socket::receiveBatch. Never cleared, so only the pages in use are resident.
class DatagramBatch {
 public:
  static constexpr size_t kCapacity = 32;
  static constexpr size_t kMaxDatagram = 65535;

  DatagramBatch();
  ~DatagramBatch();

  std::string_view bytes(size_t index) const;
  Endpoint sender(size_t index) const;

 private:
  friend class Socket;
  struct Slots;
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
  /// The system may grant less.
  int setReceiveBuffer(int bytes) const;
  int bind(const Endpoint& local) const;
  int localPort(uint16_t& port) const;

  /// `wouldBlock` means under way: wait until the socket is writable, then ask pendingError().
  IoResult connect(const Endpoint& peer) const;
  int pendingError() const;

  IoResult send(std::string_view bytes) const;
  /// A count of 0 without an error: the peer has closed.
  IoResult receive(std::span<char> buffer) const;

  IoResult sendTo(std::string_view datagram, const Endpoint& to) const;
  /// The count is of datagrams.
  IoResult receiveBatch(DatagramBatch& batch) const;

 private:
  Descriptor descriptor_;
};

/// Asks the system for a route to the target. Nothing is sent.
bool hasRouteTo(const Endpoint& target);

}  // namespace platform
