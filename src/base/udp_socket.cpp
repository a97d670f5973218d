#include "base/udp_socket.h"

#include "base/link_socket.h"
#include "base/log.h"
#include "platform/process.h"

namespace common {
namespace {

// The system's default holds 92 data packets; the engine has 1024 in flight.
constexpr int kReceiveBufferBytes = 4 << 20;
// However fast datagrams come, the thread's timers get their turn.
constexpr int kMaxBatchesPerTurn = 4;

}  // namespace

/// Shared with the drain in progress, which so outlives a slot that closes or destroys the socket.
struct UDPSocket::Reception {
  platform::DatagramBatch batch;
  bool closed = false;
};

UDPSocket::UDPSocket(std::shared_ptr<WorkThread> thread) : work_(std::move(thread)) {}

UDPSocket::~UDPSocket() { Close(); }

bool UDPSocket::Init() {
  Close();
  if (const int error = openDualStack(socket_, platform::Socket::Kind::kDatagram)) {
    LOG_ERROR("udp socket create failed, err:%s", platform::errorText(error));
    return false;
  }
  socket_.setReceiveBuffer(kReceiveBufferBytes);
  socket_.enableReceiveCoalescing();  // Where the system cannot, datagrams come one to a message.
  return true;
}

bool UDPSocket::Bind(const SockAddr& local) {
  const bool bound = socket_.bind(local.endpoint()) == 0;
  LOG_NOTICE("udp socket bind %s, ip:%s, port:%d", bound ? "success" : "failed", local.ipString(), local.getPort());
  return bound;
}

bool UDPSocket::startRecv() {
  if (!socket_.isOpen()) return false;
  if (!reception_) {
    reception_ = std::make_shared<Reception>();
    work_.whenReadable(
        socket_.handle(), [this] { recv(); }, Runs::kUntilCancelled);
  }
  return true;
}

void UDPSocket::Close() {
  if (!socket_.isOpen()) return;
  work_.thread()->syncCallUntilRun(
      [this] {
        work_.cancelAll();
        if (reception_) std::exchange(reception_, nullptr)->closed = true;
        socket_.close();
      },
      "a UDP socket's close");
}

bool UDPSocket::Send(std::string_view datagram, const SockAddr& to) const {
  if (!socket_.isOpen()) return false;
  if (to.isEmpty()) {  // Whoever named it, it would reach this machine or a whole group.
    LOG_WARN("udp socket send to unusable address %s", to.Format());
    return false;
  }
  if (datagram.size() > platform::DatagramBatch::kMaxDatagram) {
    LOG_ERROR("udp socket send size too big, size:%zu", datagram.size());
    return false;
  }
  LOG_INFO("udp socket send to:%s", to.Format());
  const platform::IoResult result = socket_.sendTo(datagram, to.endpoint());
  if (!result.ok()) LOG_ERROR("udp socket send failed:%s", platform::errorText(result.error));
  return result.ok();
}

uint16_t UDPSocket::GetLocalPort() const {
  uint16_t port = 0;
  if (!socket_.isOpen()) {
    LOG_ERROR("udp socket getlocalport error, socket invalid");
  } else if (const int error = socket_.localPort(port)) {
    LOG_ERROR("udp socket getsockname error:%d, socket:%d", error, socket_.handle());
  }
  return port;
}

void UDPSocket::recv() {
  const std::shared_ptr<Reception> reception = reception_;
  platform::DatagramBatch& batch = reception->batch;

  for (int turn = 0; turn < kMaxBatchesPerTurn; ++turn) {
    const platform::IoResult received = socket_.receiveBatch(batch);
    if (!received.ok() && !received.wouldBlock()) {
      LOG_ERROR("udp socket recv error:%u, socket:%d", received.error, socket_.handle());
      work_.cancelAll();
      reception_.reset();
      sigError.emit();
      return;
    }
    for (size_t i = 0; i < received.count; ++i) {
      sigRead.emit(batch.bytes(i), SockAddr(batch.sender(i)));
      if (reception->closed) return;
    }
    if (received.count == 0) return;
    sigBatchEnd.emit();
    // What came in while this batch was handled is taken at once, without a poll and a wake-up first.
    if (reception->closed) return;
  }
}

}  // namespace common
