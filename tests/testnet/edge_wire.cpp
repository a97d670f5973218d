#include "testnet/edge_wire.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace testnet {
namespace {

constexpr size_t kBatchSize = 64;
constexpr int kReceiveBufferBytes = 4 << 20;
constexpr size_t kKeptOutboxBytes = 160 << 10;
constexpr uint32_t kMaxHoldBackMs = 5;

sockaddr_in6 toSystem(const common::SockAddr& address) {
  sockaddr_in6 system{};
  system.sin6_family = AF_INET6;
  system.sin6_port = htons(address.getPort());
  std::memcpy(&system.sin6_addr, address.getIPAddress().bytes().data(), sizeof system.sin6_addr);
  return system;
}

}  // namespace

EdgeWire::EdgeWire(const common::SockAddr& local, const EdgeKnobs& knobs) : knobs_(knobs) {
  uint16_t port = 0;
  if (socket_.open(platform::Socket::Kind::kDatagram) != 0 || socket_.enableDualStack() != 0 ||
      socket_.bind(local.endpoint()) != 0 || socket_.localPort(port) != 0) {
    throw std::runtime_error("edge node cannot bind " + local.Format());
  }
  socket_.setReceiveBuffer(kReceiveBufferBytes);
  address_ = common::SockAddr(local.getIPAddress(), port);
}

void EdgeWire::send(std::string_view datagram, const common::SockAddr& to) {
  if (losesOne()) return;
  travel(datagram, to);
  if (happens(knobs_.duplicate)) travel(datagram, to);
}

void EdgeWire::travel(std::string_view datagram, const common::SockAddr& to) {
  const std::chrono::milliseconds delay(knobs_.delayMs +
                                        (happens(knobs_.reorder) ? 1 + random_() % kMaxHoldBackMs : 0));
  if (delay.count() == 0) {
    enqueue(datagram, to);
  } else {
    delayed_.emplace_hint(delayed_.end(), Clock::now() + delay, Delayed{std::string(datagram), to});
  }
}

void EdgeWire::enqueue(std::string_view datagram, const common::SockAddr& to) {
  queued_.push_back({outbox_.size(), datagram.size(), to});
  outbox_ += datagram;
}

void EdgeWire::flush() {
  const auto due = delayed_.upper_bound(Clock::now());
  for (auto it = delayed_.begin(); it != due; ++it) enqueue(it->second.datagram, it->second.to);
  delayed_.erase(delayed_.begin(), due);

  for (size_t done = 0; done < queued_.size();) done += sendBatch(done);
  queued_.clear();
  outbox_.clear();
  // A burst must not stay, or it would pass for a leak of the engine's.
  if (outbox_.capacity() > kKeptOutboxBytes) {
    outbox_.shrink_to_fit();
    queued_.shrink_to_fit();
  }
}

// Answers how many datagrams are dealt with. One that the system refuses is lost, as on any network.
size_t EdgeWire::sendBatch(size_t first) {
  std::array<mmsghdr, kBatchSize> headers{};
  std::array<iovec, kBatchSize> bytes;
  std::array<sockaddr_in6, kBatchSize> targets;
  const size_t count = std::min(kBatchSize, queued_.size() - first);
  for (size_t i = 0; i < count; ++i) {
    const Queued& datagram = queued_[first + i];
    bytes[i] = {outbox_.data() + datagram.offset, datagram.size};
    targets[i] = toSystem(datagram.to);
    msghdr& header = headers[i].msg_hdr;
    header.msg_name = &targets[i];
    header.msg_namelen = sizeof targets[i];
    header.msg_iov = &bytes[i];
    header.msg_iovlen = 1;
  }
  return std::max(1, sendmmsg(socket_.handle(), headers.data(), static_cast<unsigned>(count), 0));
}

}  // namespace testnet
