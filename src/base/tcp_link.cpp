#include "base/tcp_link.h"

#include <algorithm>

#include "base/log.h"
#include "base/time_stamp.h"
#include "platform/process.h"
#include "platform/process_wide.h"

namespace common {
namespace {

using Result = LinkSocket::Result;

constexpr uint32_t kHandshakeStepTimeoutMs = 3000;
constexpr uint32_t kPacingPauseMs = 5;
constexpr uint32_t kPacedWriteSize = 2048;
constexpr uint32_t kPoolBudget = 1 << 20;

const platform::ProcessWide<std::shared_ptr<BufferPool>> receive_pool(std::make_shared<BufferPool>(kPoolBudget));

}  // namespace

// The first millisecond counts as a whole one. A full socket yields an entire request within it, which would
// otherwise escape the limit.
bool TcpLink::Request::isAheadOfLimit(uint32_t now) const {
  return rateLimit != kNoRateLimit && done / std::max(now - start, 1U) > rateLimit;
}

/// Posted work does not keep the link alive while it waits, but does while it runs.
template <typename Function>
auto TcpLink::keptAlive(Function function) {
  return [weak = weak_from_this(), function = std::move(function)]() mutable {
    if (const auto self = weak.lock()) function();
  };
}

/// False when the owner has released or closed the link meanwhile: the caller's request is then gone.
template <typename Function>
bool TcpLink::tellOwner(Function tell) {
  const uint64_t epoch = epoch_;
  if (const auto owner = owner_) tell(*owner);
  return epoch == epoch_;
}

bool TcpLink::reportTlsError(const LinkSocket::Outcome& outcome) {
  if (outcome.tlsError < -8 || outcome.tlsError > -1) return true;
  return tellOwner([&](ITcpLinkCallBack& owner) { owner.onTlsError(outcome.tlsError); });
}

TcpLink::TcpLink(std::shared_ptr<WorkThread> thread, std::shared_ptr<ITcpLinkCallBack> owner, const SockAddr& local,
                 std::unique_ptr<LinkSocket> socket)
    : local_(local),
      socket_(socket ? std::move(socket) : std::make_unique<LinkSocket>()),
      owner_(std::move(owner)),
      work_(std::move(thread)) {
  openSocket();
}

TcpLink::~TcpLink() {
  if (GetFd() != platform::kInvalidHandle) work_.thread()->syncCallUntilRun([this] { close(); }, "a link's close");
}

bool TcpLink::Connect(const SockAddr& peer, uint32_t timeoutMs) {
  LOG_INFO("[TcpLink] %p, Connecting..., socket:%d", this, GetFd());
  if (peer.isEmpty() || closed_) return false;
  work_.post(keptAlive([this, peer, timeoutMs] { connect(peer, timeoutMs); }));
  return true;
}

bool TcpLink::Send(std::string_view bytes, uint32_t rateLimit) {
  if (IsClosed()) return false;
  SendObj request{{static_cast<uint32_t>(bytes.size()), rateLimit, kelt_pcdn::nowMs()}, std::string(bytes)};
  work_.post(keptAlive([this, request = std::move(request)]() mutable { queueSend(std::move(request)); }));
  return true;
}

// What was queued before goes first, or the frames would interleave; so the socket gets another try at it now, even
// if it said a moment ago that it was full.
bool TcpLink::SendNow(std::string_view bytes) {
  if (IsClosed()) return false;
  const auto self = shared_from_this();
  send_queue_.push_back({{static_cast<uint32_t>(bytes.size()), kNoRateLimit, kelt_pcdn::nowMs()}, std::string(bytes)});
  const uint64_t ours = sends_completed_ + send_queue_.size();
  onSendEvent();
  return sends_completed_ >= ours;
}

bool TcpLink::Recv(uint32_t wanted, uint32_t rateLimit) {
  if (IsClosed()) return false;
  work_.post(keptAlive([this, request = Request{wanted, rateLimit, kelt_pcdn::nowMs()}] {
    if (IsClosed()) return;
    recv_queue_.push_back(request);
    if (recv_queue_.size() == 1) onRecvEvent();
  }));
  return true;
}

void TcpLink::Close() {
  if (closed_.exchange(true)) return;
  const auto thread = work_.thread();  // The owner may drop the link when it hears.
  thread->syncCallUntilRun(keptAlive([this] { fail(TcpError::kClosedByOwner); }), "a link's close");
}

void TcpLink::Release() {
  std::shared_ptr<ITcpLinkCallBack> formerOwner;  // May hold the link, so it goes last.
  work_.thread()->syncCallUntilRun(
      [&] {
        dropWork();
        formerOwner = std::move(owner_);
      },
      "a link's release");
}

void TcpLink::setCallBack(std::shared_ptr<ITcpLinkCallBack> owner) {
  work_.thread()->syncCallUntilRun([&] { owner_.swap(owner); }, "a link's new owner");
}

void TcpLink::openSocket() {
  socket_->GenSocket(local_);
  handle_ = socket_->getSocket();
}

void TcpLink::connect(const SockAddr& peer, uint32_t timeoutMs) {
  if (state_ != State::kIdle) {
    LOG_ERROR("[TcpLink] %p socket fd %d repeat connect, reset and create socket", this, GetFd());
    close();
    openSocket();
  }
  if (socket_->isInvalid()) {
    LOG_ERROR("[TcpLink] %p fd %d INVALID SOCKET or INVALID STATE", this, GetFd());
    return fail(TcpError::kConnectFailed);
  }

  const LinkSocket::Outcome outcome = socket_->Connect(peer);
  LOG_DEBUG("[TcpLink] %p fd %d ret %d tls_err %d", this, GetFd(), outcome.result, outcome.tlsError);
  if (!reportTlsError(outcome)) return;

  if (outcome.result == Result::kDone) {
    LOG_NOTICE("[TcpLink] %p, Connect successful", this);
    onConnected();
  } else if (outcome.result == Result::kError) {
    LOG_ERROR("[TcpLink] %p socket %u connect error, reason:%s!", this, GetFd(),
              platform::errorText(outcome.systemError));
    fail(TcpError::kConnectFailed);
  } else {
    LOG_INFO("[TcpLink] %p, ret %d, linksock %p Connect EAGAIN", this, outcome.result, socket_.get());
    awaitConnection(outcome.result, timeoutMs);
  }
}

void TcpLink::awaitConnection(Result want, uint32_t timeoutMs) {
  state_ = State::kConnecting;
  connect_timer_ = work_.postAfter(timeoutMs, keptAlive([this] { onConnectTimeout(); }));
  const auto next = keptAlive([this] { onConnectedEvent(); });
  want == Result::kWantRead ? work_.whenReadable(GetFd(), next) : work_.whenWritable(GetFd(), next);
}

void TcpLink::onConnectedEvent() {
  work_.cancel(connect_timer_);
  const LinkSocket::Outcome outcome = socket_->Connect({});
  LOG_INFO("[TcpLink] %p callconnect ret %d socket:%d, port:%u", this, outcome.result, GetFd(), socket_->localPort());
  if (!reportTlsError(outcome)) return;

  switch (outcome.result) {
    case Result::kDone: return onConnected();
    case Result::kWantRead:
    case Result::kWantWrite: return awaitConnection(outcome.result, kHandshakeStepTimeoutMs);
    default: return fail(TcpError::kConnectFailed);
  }
}

void TcpLink::onConnected() {
  state_ = State::kConnected;
  tellOwner([](ITcpLinkCallBack& owner) { owner.onTcpConnect(); });
}

void TcpLink::onConnectTimeout() {
  LOG_ERROR("[TcpLink] %p socket %u connect timeout!", this, GetFd());
  fail(TcpError::kConnectTimeout);
}

void TcpLink::queueSend(SendObj request) {
  if (IsClosed()) return;
  send_queue_.push_back(std::move(request));
  if (send_queue_.size() == 1) onSendEvent();
}

void TcpLink::onSendEvent() {
  work_.cancel(send_wait_);
  while (!send_queue_.empty() && sendData(send_queue_.front())) {
    send_queue_.pop_front();
    ++sends_completed_;
  }
}

/// True when the request is complete. Otherwise it waits, or is gone.
bool TcpLink::sendData(SendObj& request) {
  const auto resume = keptAlive([this] { onSendEvent(); });
  while (request.left() > 0) {
    if (request.isAheadOfLimit(kelt_pcdn::nowMs())) {
      send_wait_ = work_.postAfter(kPacingPauseMs, resume);
      return false;
    }
    const uint32_t size = request.rateLimit == kNoRateLimit ? request.left() : kPacedWriteSize;
    const LinkSocket::Outcome outcome = socket_->Send(std::string_view(request.data).substr(request.done, size));
    if (!reportTlsError(outcome)) return false;

    if (outcome.result == Result::kWantWrite) {
      send_wait_ = work_.whenWritable(GetFd(), resume);
      return false;
    }
    if (outcome.result != Result::kDone) {
      fail(outcome.result == Result::kPeerClosed ? TcpError::kPeerClosed : TcpError::kSendFailed);
      return false;
    }
    request.done += outcome.done;
    if (!tellOwner([&](ITcpLinkCallBack& owner) { owner.onTcpDataSend(request.total, request.left()); })) return false;
  }
  return true;
}

void TcpLink::onRecvEvent() {
  while (!recv_queue_.empty() && recvData(recv_queue_.front())) recv_queue_.pop_front();
}

/// True when the request is complete. Otherwise it waits, or is gone.
bool TcpLink::recvData(Request& request) {
  const auto resume = keptAlive([this] { onRecvEvent(); });
  while (request.left() > 0) {
    if (request.isAheadOfLimit(kelt_pcdn::nowMs())) {
      work_.postAfter(kPacingPauseMs, resume);
      return false;
    }
    const auto block = receive_pool.value->getMemBuffer(kBlockSize);
    const LinkSocket::Outcome outcome = socket_->Recv({block->readPtr(), std::min(request.left(), kBlockSize)});
    if (!reportTlsError(outcome)) return false;

    if (outcome.result == Result::kWantRead) {
      work_.whenReadable(GetFd(), resume);
      return false;
    }
    if (outcome.result != Result::kDone) {
      fail(outcome.result == Result::kPeerClosed ? TcpError::kPeerClosed : TcpError::kRecvFailed);
      return false;
    }
    if (!owner_) {  // An idle pooled connection has nothing to say.
      LOG_ERROR("[TcpLink] %p socket fd %d recv data, but callback is null", this, GetFd());
      close();
      return false;
    }
    block->setLength(outcome.done);
    request.done += outcome.done;
    if (!tellOwner([&](ITcpLinkCallBack& owner) { owner.onTcpDataRecv(block, TcpRecvKind::kData); })) return false;
  }
  return tellOwner([](ITcpLinkCallBack& owner) { owner.onTcpDataRecv(nullptr, TcpRecvKind::kComplete); });
}

void TcpLink::fail(TcpError code) {
  close();
  tellOwner([code](ITcpLinkCallBack& owner) { owner.onTcpDisconnect(code); });
}

void TcpLink::close() {
  dropWork();
  handle_ = platform::kInvalidHandle;
  state_ = State::kIdle;
  socket_->close();
}

void TcpLink::dropWork() {
  ++epoch_;
  work_.cancelAll();
  connect_timer_ = kNoTask;
  send_wait_ = kNoTask;
  send_queue_.clear();
  recv_queue_.clear();
}

}  // namespace common
