#include "base/udp_socket.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "base/link_socket.h"
#include "base/log.h"
#include "platform/poller.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace common {
namespace {

// The system's default holds 92 data packets; the engine has 1024 in flight.
constexpr int kReceiveBufferBytes = 4 << 20;
// Between the reading thread and the work thread: up to 256 system messages, each a run of up to 64 datagrams, which
// the work thread takes in a few milliseconds. A batch is resident only as far as it was ever filled.
constexpr size_t kBatches = 4;
// However fast datagrams come, the work thread's timers get their turn.
constexpr int kMaxBatchesPerTurn = 4;
// A datagram or a close wakes the reading thread; this only bounds a wait whose wake-up went missing.
constexpr uint32_t kReaderWaitMs = 10000;

std::atomic<bool> buffer_logged = false;

// The system charges each message its bookkeeping too: a stock buffer of 425984 bytes holds 387200 bytes of datagrams
// of 1100 bytes that come in runs, and 202400 bytes of those that come one to a message. About a fifth of that is left
// for the datagrams beyond what the transfers await, such as resends.
uint32_t dataHeld(int grantedBytes, bool coalesced) {
  const auto granted = static_cast<uint32_t>(std::max(grantedBytes, 0));
  return coalesced ? granted / 4 * 3 : granted / 5 * 2;
}

void logGrantedBuffer(const platform::Socket::ReceiveBuffer& buffer) {
  if (buffer_logged.exchange(true)) return;
  if (buffer.forced) {
    LOG_INFO("udp socket receive buffer %d bytes asked, %d granted, past the system's limit", kReceiveBufferBytes,
             buffer.grantedBytes);
  } else if (buffer.grantedBytes < 2 * kReceiveBufferBytes) {  // The system grants twice what it allows.
    LOG_INFO("udp socket receive buffer %d bytes asked, %d granted, limited by net.core.rmem_max %d",
             kReceiveBufferBytes, buffer.grantedBytes, buffer.limitBytes);
  } else {
    LOG_INFO("udp socket receive buffer %d bytes asked, %d granted, within net.core.rmem_max %d", kReceiveBufferBytes,
             buffer.grantedBytes, buffer.limitBytes);
  }
}

}  // namespace

/// What the reading thread and the work thread share. It outlives a slot that closes or destroys the socket.
struct UDPSocket::Reception {
  explicit Reception(const platform::Socket& from) : socket(from) {
    for (size_t i = 0; i < kBatches; ++i) free.push_back(std::make_unique<platform::DatagramBatch>());
  }

  // The reading thread's: waits for a free batch, then for datagrams, and hands each receive on.
  void read(const std::function<void()>& wakeWorker) {
    std::unique_ptr<platform::DatagramBatch> unused;  // Taken from the free ones, and not yet filled.
    bool mayHaveMore = false;
    while (!closing) {
      std::unique_ptr<platform::DatagramBatch> batch = unused ? std::move(unused) : takeFree();
      if (!batch) return;
      if (!mayHaveMore) {
        platform::PollItem item{.handle = socket.handle(), .wantRead = true};
        poller.wait({&item, 1}, kReaderWaitMs);
        if (!item.readable) {
          unused = std::move(batch);
          continue;
        }
      }
      const platform::IoResult received = socket.receiveBatch(*batch);
      if (received.wouldBlock()) {
        mayHaveMore = false;
        unused = std::move(batch);
        continue;
      }
      if (!received.ok()) return hand(nullptr, received.error, wakeWorker);
      mayHaveMore = batch->filled();
      hand(std::move(batch), 0, wakeWorker);
    }
  }

  std::unique_ptr<platform::DatagramBatch> takeFree() {
    std::unique_lock lock(mutex);
    freed.wait(lock, [this] { return closing || !free.empty(); });
    if (closing) return nullptr;
    auto batch = std::move(free.back());  // The last one back has the most pages resident.
    free.pop_back();
    return batch;
  }

  void hand(std::unique_ptr<platform::DatagramBatch> batch, int error, const std::function<void()>& wakeWorker) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex);
      if (batch) ready.push_back(std::move(batch));
      if (error != 0) read_error = error;
      wake = !worker_woken;
      worker_woken = true;
    }
    if (wake) wakeWorker();
  }

  // The work thread's.
  std::unique_ptr<platform::DatagramBatch> takeReady() {
    const std::lock_guard lock(mutex);
    if (ready.empty()) return nullptr;
    auto batch = std::move(ready.front());
    ready.pop_front();
    return batch;
  }

  void giveBack(std::unique_ptr<platform::DatagramBatch> batch) {
    {
      const std::lock_guard lock(mutex);
      free.push_back(std::move(batch));
    }
    freed.notify_one();
  }

  // Whether the work thread is to come back: for more batches, or for the error after them. Otherwise the next batch
  // wakes it again.
  bool worksOn() {
    const std::lock_guard lock(mutex);
    worker_woken = !ready.empty() || read_error != 0;
    return worker_woken;
  }

  // The error, once every batch before it has been handled.
  int errorAfterLast() {
    const std::lock_guard lock(mutex);
    return ready.empty() ? read_error : 0;
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      closing = true;
    }
    freed.notify_all();
    poller.wake();
    thread.join();
  }

  const platform::Socket& socket;
  platform::Poller poller;
  platform::Thread thread;
  std::atomic<bool> closing = false;
  bool closed = false;                 // Work thread only: the socket was closed during a batch.
  std::optional<uint32_t> drops_seen;  // Work thread only.

  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::unique_ptr<platform::DatagramBatch>> free;
  std::deque<std::unique_ptr<platform::DatagramBatch>> ready;
  bool worker_woken = false;
  int read_error = 0;
};

UDPSocket::UDPSocket(std::shared_ptr<WorkThread> thread) : work_(std::move(thread)) {}

UDPSocket::~UDPSocket() { Close(); }

bool UDPSocket::Init() {
  Close();
  if (const int error = openDualStack(socket_, platform::Socket::Kind::kDatagram)) {
    LOG_ERROR("udp socket create failed, err:%s", platform::errorText(error));
    return false;
  }
  const platform::Socket::ReceiveBuffer buffer = socket_.askReceiveBuffer(kReceiveBufferBytes);
  logGrantedBuffer(buffer);
  const bool coalesces = socket_.enableReceiveCoalescing() == 0;  // Where the system cannot, one datagram a message.
  receive_buffer_data_bytes_ = dataHeld(buffer.grantedBytes, coalesces);
  socket_.enableDropCount();  // Where it cannot, no drop is ever seen.
  return true;
}

bool UDPSocket::Bind(const SockAddr& local) {
  const bool bound = socket_.bind(local.endpoint()) == 0;
  LOG_NOTICE("udp socket bind %s, ip:%s, port:%d", bound ? "success" : "failed", local.ipString(), local.getPort());
  return bound;
}

bool UDPSocket::startRecv() {
  if (!socket_.isOpen()) return false;
  if (reception_) return true;
  // In place before the thread starts: the first batch may reach the work thread before this call returns, and a
  // hand-over that found no reception would never be repeated.
  reception_ = std::make_shared<Reception>(socket_);
  const auto wakeWorker = [this] { work_.post([this] { handReady(); }); };
  if (!reception_->thread.start("pcdn_udp_read",
                                [reception = reception_.get(), wakeWorker] { reception->read(wakeWorker); })) {
    LOG_ERROR("udp socket cannot start its reading thread, socket:%d", socket_.handle());
    reception_.reset();
    return false;
  }
  return true;
}

void UDPSocket::Close() {
  if (!socket_.isOpen()) return;
  work_.thread()->syncCallUntilRun(
      [this] {
        if (reception_) {
          reception_->stop();  // Before the tasks, since the reading thread posts them.
          std::exchange(reception_, nullptr)->closed = true;
        }
        work_.cancelAll();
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

// On the work thread: the batches that the reading thread has handed over, in order, a few to a turn. Their end is
// one, so that what waits for it is done once for all that came together.
void UDPSocket::handReady() {
  const std::shared_ptr<Reception> reception = reception_;
  if (!reception) return;
  bool handled = false;
  for (int turn = 0; turn < kMaxBatchesPerTurn; ++turn) {
    std::unique_ptr<platform::DatagramBatch> batch = reception->takeReady();
    if (!batch) break;
    dispatch(*batch, *reception);
    if (reception->closed) return;
    reception->giveBack(std::move(batch));
    handled = true;
  }
  if (handled) {
    sigBatchEnd.emit();
    if (reception->closed) return;
  }
  if (!reception->worksOn()) return;
  if (const int error = reception->errorAfterLast()) return onReadError(error);
  work_.post([this] { handReady(); });
}

void UDPSocket::dispatch(const platform::DatagramBatch& batch, Reception& reception) {
  if (const std::optional<uint32_t> drops = batch.dropCount(); drops && drops != reception.drops_seen) {
    const uint32_t more = *drops - reception.drops_seen.value_or(0);  // The count wraps.
    reception.drops_seen = drops;
    sigDrops.emit(more);
    if (reception.closed) return;
  }
  for (size_t i = 0; i < batch.size() && !reception.closed; ++i)
    sigRead.emit(batch.bytes(i), SockAddr(batch.sender(i)));
}

void UDPSocket::onReadError(int error) {
  LOG_ERROR("udp socket recv error:%u, socket:%d", error, socket_.handle());
  reception_->stop();
  reception_.reset();
  work_.cancelAll();
  sigError.emit();
}

}  // namespace common
