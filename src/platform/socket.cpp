/*
 * Wraps non-blocking IPv6 sockets, and receives datagrams many at a time. The Socket methods work
 * on the descriptor that open() set, so open() comes first. receiveBatch() lets the kernel fill
 * the fixed slots of a DatagramBatch, whose cut() then splits coalesced messages into pieces;
 * size(), bytes() and sender() read those pieces until the next receive into the batch overwrites
 * them.
 */
#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/system_call.h"

namespace platform {
namespace {

// The port changes its byte order on the way in and out, while the address bytes are copied as
// they stand. An IPv4 peer travels as a mapped IPv6 address, since open() makes AF_INET6 sockets.
struct SystemAddress {
  SystemAddress() = default;
  explicit SystemAddress(const Endpoint& endpoint) {
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(endpoint.port);
    std::memcpy(&record.sin6_addr, endpoint.ip.data(), endpoint.ip.size());
  }

  Endpoint endpoint() const {
    Endpoint endpoint{.port = ntohs(record.sin6_port)};
    std::memcpy(endpoint.ip.data(), &record.sin6_addr, endpoint.ip.size());
    return endpoint;
  }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&record); }

  static constexpr socklen_t kLength = sizeof(sockaddr_in6);
  sockaddr_in6 record{};
};

int setOption(Handle handle, int level, int name, int value) {
  return errorOf(setsockopt(handle, level, name, &value, sizeof value));
}

int intOption(Handle handle, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(handle, level, name, &value, &length) == 0 ? value : 0;
}

// In bytes; 0 when the file cannot be read or does not start with a number. Parsing stops at the
// final newline.
int receiveBufferCeiling() {
  std::string text;
  int bytes = 0;
  if (readWholeFile("/proc/sys/net/core/rmem_max", text) != 0) return 0;
  std::from_chars(text.data(), text.data() + text.size(), bytes);
  return bytes;
}

}  // namespace

// Must stay at one address, since the headers hold pointers to the other arrays. One index names
// the same message in storage, headers, vectors, senders and controls.
struct DatagramBatch::Slots {
  // Not a power of two, or the heads of all slots would compete for the same cache lines.
  static constexpr size_t kStride = kMaxDatagram + 1 + 1152;
  // A coalesced message holds at most 64 datagrams from the network, 128 from a local sender.
  static constexpr size_t kMaxPieces = 128;

  // Where one datagram lies.
  struct Piece {
    uint32_t slot;
    uint32_t offset;
    uint32_t length;
  };
  // Room for the control messages that the system adds: the size of a coalesced message's datagrams, and the count
  // of drops.
  struct Control {
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(uint32_t))> bytes{};
  };

  std::unique_ptr<char[]> storage{new char[kCapacity * kStride]};
  std::array<mmsghdr, kCapacity> headers{};
  std::array<iovec, kCapacity> vectors{};
  std::array<SystemAddress, kCapacity> senders;
  std::array<Control, kCapacity> controls;
  // Can outgrow kCapacity, as one message may give up to 128 pieces.
  std::vector<Piece> pieces;
  size_t messages = 0;
  std::optional<uint32_t> drops;
};

DatagramBatch::DatagramBatch() : slots_(std::make_unique<Slots>()) {
  for (size_t i = 0; i < kCapacity; ++i) {
    slots_->vectors[i] = {&slots_->storage[i * Slots::kStride], kMaxDatagram};
    msghdr& header = slots_->headers[i].msg_hdr;
    header.msg_name = slots_->senders[i].get();
    header.msg_namelen = SystemAddress::kLength;  // An IPv6 socket always writes the same length back.
    header.msg_iov = &slots_->vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = slots_->controls[i].bytes.data();
  }
  slots_->pieces.reserve(kCapacity);
}

DatagramBatch::~DatagramBatch() = default;

size_t DatagramBatch::size() const { return slots_->pieces.size(); }

std::string_view DatagramBatch::bytes(size_t index) const {
  const Slots::Piece& piece = slots_->pieces[index];
  return {&slots_->storage[piece.slot * Slots::kStride + piece.offset], piece.length};
}

Endpoint DatagramBatch::sender(size_t index) const { return slots_->senders[slots_->pieces[index].slot].endpoint(); }

// Counts messages, not pieces: with every slot used, more may still wait in the socket.
bool DatagramBatch::filled() const { return slots_->messages == kCapacity; }

std::optional<uint32_t> DatagramBatch::dropCount() const { return slots_->drops; }

// A coalesced message is its datagrams end to end, all of the announced size but the last, which may be shorter.
void DatagramBatch::cut(size_t messages) {
  slots_->messages = messages;
  slots_->pieces.clear();
  // A batch that brings no count then answers none, instead of the count of an earlier batch.
  slots_->drops.reset();
  for (size_t slot = 0; slot < messages; ++slot) {
    msghdr& header = slots_->headers[slot].msg_hdr;
    const uint32_t length = slots_->headers[slot].msg_len;
    uint32_t segment = length;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr; control = CMSG_NXTHDR(&header, control)) {
      if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL) {
        uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(control), sizeof drops);
        slots_->drops = drops;  // The messages come in order, and the count only grows.
        continue;
      }
      int size = 0;
      if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO) continue;
      std::memcpy(&size, CMSG_DATA(control), sizeof size);
      // A message of 3000 bytes with a size of 1200 gives (3000 + 1199) / 1200 = 3 pieces, of
      // 1200, 1200 and 600 bytes. A size that is not positive, or would give more than 128 pieces,
      // is ignored and the message stays whole.
      if (size > 0 && (length + size - 1) / size <= Slots::kMaxPieces) segment = static_cast<uint32_t>(size);
    }
    // Also takes the empty datagram, for which the loop below would make no piece.
    if (segment >= length) {
      slots_->pieces.push_back({static_cast<uint32_t>(slot), 0, length});
      continue;
    }
    for (uint32_t offset = 0; offset < length; offset += segment) {
      slots_->pieces.push_back({static_cast<uint32_t>(slot), offset, std::min(segment, length - offset)});
    }
  }
}

int Socket::open(Kind kind) {
  const int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  const Handle handle = socket(AF_INET6, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int error = errorOf(handle);
  descriptor_ = Descriptor(handle);
  return error;
}

int Socket::enableDualStack() const { return setOption(handle(), IPPROTO_IPV6, IPV6_V6ONLY, 0); }

// The forced option passes the system's ceiling but needs a privilege. The plain one is cut to the
// ceiling without an error, so the size is read back. Linux doubles what it sets: 1000000 asked
// under a ceiling of 212992 reads 425984.
Socket::ReceiveBuffer Socket::askReceiveBuffer(int bytes) const {
  const bool forced = setOption(handle(), SOL_SOCKET, SO_RCVBUFFORCE, bytes) == 0;
  if (!forced) setOption(handle(), SOL_SOCKET, SO_RCVBUF, bytes);
  return {.grantedBytes = intOption(handle(), SOL_SOCKET, SO_RCVBUF),
          .forced = forced,
          .limitBytes = receiveBufferCeiling()};
}

int Socket::enableReceiveCoalescing() const { return setOption(handle(), SOL_UDP, UDP_GRO, 1); }

int Socket::enableDropCount() const { return setOption(handle(), SOL_SOCKET, SO_RXQ_OVFL, 1); }

int Socket::bind(const Endpoint& local) const {
  return errorOf(::bind(handle(), SystemAddress(local).get(), SystemAddress::kLength));
}

// After a bind to port 0 this tells which port the system chose. On failure the port is set to 0.
int Socket::localPort(uint16_t& port) const {
  SystemAddress local;
  socklen_t length = SystemAddress::kLength;
  const int error = errorOf(getsockname(handle(), local.get(), &length));
  port = local.endpoint().port;
  return error;
}

IoResult Socket::connect(const Endpoint& peer) const {
  const int error = errorOf(::connect(handle(), SystemAddress(peer).get(), SystemAddress::kLength));
  return {.error = error == EINTR ? EINPROGRESS : error};  // An interrupted connect goes on by itself.
}

// Reading SO_ERROR clears it, so a failed connect is reported once. When the query itself fails,
// its own error is answered.
int Socket::pendingError() const {
  int pending = 0;
  socklen_t length = sizeof pending;
  const int error = errorOf(getsockopt(handle(), SOL_SOCKET, SO_ERROR, &pending, &length));
  return error != 0 ? error : pending;
}

// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, instead of a SIGPIPE that
// could end the host process.
IoResult Socket::send(std::string_view bytes) const {
  return systemCall([&] { return ::send(handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
}

IoResult Socket::receive(std::span<char> buffer) const {
  return systemCall([&] { return recv(handle(), buffer.data(), buffer.size(), 0); });
}

IoResult Socket::sendTo(std::string_view datagram, const Endpoint& to) const {
  SystemAddress address(to);
  return systemCall([&] {
    return sendto(handle(), datagram.data(), datagram.size(), MSG_NOSIGNAL, address.get(), SystemAddress::kLength);
  });
}

IoResult Socket::receiveBatch(DatagramBatch& batch) const {
  auto& headers = batch.slots_->headers;
  // The kernel overwrites this with the length it used, so without the reset later receives would
  // lose room for control messages.
  for (mmsghdr& header : headers) header.msg_hdr.msg_controllen = sizeof(DatagramBatch::Slots::Control::bytes);
  IoResult result =
      systemCall([&] { return recvmmsg(handle(), headers.data(), DatagramBatch::kCapacity, 0, nullptr); });
  batch.cut(result.count);
  result.count = batch.size();
  return result;
}

// Connecting a datagram socket sends nothing; the kernel only looks for a route. Mapped IPv4
// targets need the dual stack. A probe that cannot be opened also answers false.
bool hasRouteTo(const Endpoint& target) {
  Socket probe;
  if (probe.open(Socket::Kind::kDatagram) != 0) return false;
  probe.enableDualStack();
  return probe.connect(target).ok();
}

}  // namespace platform
