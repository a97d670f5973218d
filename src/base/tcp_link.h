#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "base/link_socket.h"
#include "base/mem_buffer.h"
#include "base/task_scope.h"

namespace common {

enum class TcpError {
  kConnectTimeout = 0,
  kConnectFailed = 1,
  kRecvFailed = 2,
  kSendFailed = 3,
  kClosedByOwner = 4,
  kPeerClosed = 5,
};

enum class TcpRecvKind {
  kData = 0,      ///< A block of at most 16 KiB.
  kComplete = 1,  ///< No data: the receive request is used up.
};

/// The owner of a TcpLink. Called on the link's thread; any callback may release, close or drop the link.
class ITcpLinkCallBack {
 public:
  virtual ~ITcpLinkCallBack() = default;

  virtual void onTcpConnect() = 0;
  virtual void onTcpDisconnect(TcpError code) = 0;
  virtual void onTlsError(int /*code*/) {}
  virtual void onTcpDataRecv(const std::shared_ptr<MemBuffer>& data, TcpRecvKind kind) = 0;
  /// After each write: the size of the send request, and how much of it is still unsent.
  virtual void onTcpDataSend(uint32_t /*total*/, uint32_t /*left*/) {}
};

/// One TCP connection on a work thread, without framing. Always held by a shared pointer.
/// Connect, Send and Recv only post, from any thread. A link that has failed is not used again.
/// The link keeps its owner alive until Release().
class TcpLink : public std::enable_shared_from_this<TcpLink> {
 public:
  using ErrorCode = TcpError;
  /// Rate limits are in bytes per millisecond.
  static constexpr uint32_t kNoRateLimit = 0xFFFFFFFF;
  static constexpr uint32_t kBlockSize = 16384;

  TcpLink(std::shared_ptr<WorkThread> thread, std::shared_ptr<ITcpLinkCallBack> owner, const SockAddr& local = {},
          std::unique_ptr<LinkSocket> socket = nullptr);
  ~TcpLink();

  /// False for an empty address or a closed link. Otherwise onTcpConnect or onTcpDisconnect follows.
  bool Connect(const SockAddr& peer, uint32_t timeoutMs);
  /// Copies the bytes. False without a socket.
  bool Send(std::string_view bytes, uint32_t rateLimit = kNoRateLimit);
  /// For last words, since Release() and Close() drop what Send() has posted: writes what is queued and then these
  /// bytes, as far as the socket takes them, before it returns. False unless all of them were written; the rest stays
  /// queued. On the link's thread only, and the owner may be called meanwhile.
  bool SendNow(std::string_view bytes);
  /// Asks for `wanted` bytes, handed over as they come. False without a socket.
  bool Recv(uint32_t wanted, uint32_t rateLimit = kNoRateLimit);

  // These three take effect on the link's thread, and wait for it when called from another.
  /// Closes the socket and tells the owner kClosedByOwner, once.
  void Close();
  /// Drops queued work and the owner. The socket stays open.
  void Release();
  void setCallBack(std::shared_ptr<ITcpLinkCallBack> owner);

  bool IsClosed() const { return closed_ || handle_ == platform::kInvalidHandle; }
  bool isConnected() const { return state_ == State::kConnected; }
  platform::Handle GetFd() const { return handle_; }

 private:
  enum class State { kIdle, kConnected, kConnecting };

  /// How far one send or receive request has got.
  struct Request {
    uint32_t total;
    uint32_t rateLimit;
    uint32_t start;
    uint32_t done = 0;

    uint32_t left() const { return total - done; }
    bool isAheadOfLimit(uint32_t now) const;
  };
  struct SendObj : Request {
    std::string data;
  };

  template <typename Function>
  auto keptAlive(Function function);
  template <typename Function>
  bool tellOwner(Function tell);
  bool reportTlsError(const LinkSocket::Outcome& outcome);

  void openSocket();
  void connect(const SockAddr& peer, uint32_t timeoutMs);
  void awaitConnection(LinkSocket::Result want, uint32_t timeoutMs);
  void onConnectedEvent();
  void onConnected();
  void onConnectTimeout();
  void queueSend(SendObj request);
  void onSendEvent();
  bool sendData(SendObj& request);
  void onRecvEvent();
  bool recvData(Request& request);
  void fail(TcpError code);
  void close();
  void dropWork();

  const SockAddr local_;
  const std::unique_ptr<LinkSocket> socket_;
  std::shared_ptr<ITcpLinkCallBack> owner_;
  std::deque<SendObj> send_queue_;
  std::deque<Request> recv_queue_;
  uint64_t sends_completed_ = 0;
  uint64_t epoch_ = 0;  // Counts dropWork(), so that a loop notices what a callback did.
  TaskId connect_timer_ = kNoTask;
  TaskId send_wait_ = kNoTask;  // For room in the socket, or for the rate limit.

  std::atomic<State> state_ = State::kIdle;
  std::atomic<platform::Handle> handle_ = platform::kInvalidHandle;
  std::atomic<bool> closed_ = false;
  TaskScope work_;
};

}  // namespace common
