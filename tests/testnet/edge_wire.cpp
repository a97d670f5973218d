#include "testnet/edge_wire.h"

#include <algorithm>
#include <stdexcept>

namespace testnet {
namespace {

constexpr int kReceiveBufferBytes = 4 << 20;
constexpr uint32_t kMaxHoldBackMs = 5;

}  // namespace

EdgeWire::EdgeWire(const common::SockAddr& local, const EdgeKnobs& knobs) : knobs_(knobs) {
  uint16_t port = 0;
  if (socket_.open(platform::Socket::Kind::kDatagram) != 0 || socket_.enableDualStack() != 0 ||
      socket_.bind(local.endpoint()) != 0 || socket_.localPort(port) != 0) {
    throw std::runtime_error("edge node cannot bind " + local.Format());
  }
  socket_.askReceiveBuffer(kReceiveBufferBytes);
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
    runs_.add(datagram, to);
  } else {
    delayed_.emplace_hint(delayed_.end(), Clock::now() + delay, Delayed{std::string(datagram), to});
  }
}

void EdgeWire::flush() {
  const auto due = delayed_.upper_bound(Clock::now());
  for (auto it = delayed_.begin(); it != due; ++it) runs_.add(it->second.datagram, it->second.to);
  delayed_.erase(delayed_.begin(), due);
  runs_.flush(socket_.handle());
}

}  // namespace testnet
