// What the machine can do without the engine: a sender and a receiver, a process each, move 1024-byte datagrams over
// loopback as fast as plain sockets allow. Both use batched calls, and neither looks at a byte.
// Prints the bytes, the seconds and the receiver's CPU seconds.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "meter.h"

namespace {

constexpr int kDatagramBytes = 1024;
constexpr int kDatagrams = bench::kGiB / kDatagramBytes;
constexpr int kBatch = 32;        // To a system call, and to an acknowledgement.
constexpr int kMaxWindow = 1024;  // What the engine has in flight at its starting link budget.
constexpr int kReceiveBufferBytes = 4 << 20;
constexpr int kBufferPerDatagram = 4096;  // The system charges well over twice the payload.

int checked(ssize_t result, const char* call) {
  if (result >= 0) return static_cast<int>(result);
  std::perror(call);
  std::exit(1);
}

class Socket {
 public:
  Socket() {
    const timeval patience{.tv_sec = 10};  // Nothing is resent, so a loss would otherwise hang the run.
    setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    socklen_t size = sizeof address_;
    checked(bind(handle_, address(), size), "bind");
    checked(getsockname(handle_, address(), &size), "getsockname");
  }

  int handle() const { return handle_; }
  void connectTo(Socket& other) const { checked(connect(handle_, other.address(), sizeof address_), "connect"); }

  /// In datagrams.
  int capacity() const {
    int granted = 0;
    socklen_t size = sizeof granted;
    checked(getsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &granted, &size), "getsockopt");
    return granted / kBufferPerDatagram;
  }

 private:
  sockaddr* address() { return reinterpret_cast<sockaddr*>(&address_); }

  int handle_ = checked(socket(AF_INET, SOCK_DGRAM, 0), "socket");
  sockaddr_in address_{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
};

struct Batch {
  Batch() {
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {payloads[i].data(), kDatagramBytes};
      headers[i].msg_hdr = {.msg_iov = &vectors[i], .msg_iovlen = 1};
    }
  }

  std::array<std::array<char, kDatagramBytes>, kBatch> payloads{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> headers{};
};

void sendAll(const Socket& socket, int window) {
  Batch batch;
  for (int sent = 0; sent < kDatagrams; sent += kBatch) {
    if (char ack = 0; sent >= window) checked(recv(socket.handle(), &ack, 1, 0), "recv");
    checked(sendmmsg(socket.handle(), batch.headers.data(), kBatch, 0), "sendmmsg");
  }
}

void receiveAll(const Socket& socket) {
  Batch batch;
  for (int received = 0, acked = 0; received < kDatagrams;) {
    received += checked(recvmmsg(socket.handle(), batch.headers.data(), kBatch, MSG_WAITFORONE, nullptr), "recvmmsg");
    for (; received - acked >= kBatch; acked += kBatch) checked(send(socket.handle(), "!", 1, 0), "send");
  }
}

}  // namespace

int main() {
  Socket sender;
  Socket receiver;
  sender.connectTo(receiver);
  receiver.connectTo(sender);

  if (checked(fork(), "fork") == 0) {
    sendAll(sender, std::min(kMaxWindow, receiver.capacity()));
    return 0;
  }
  const bench::Meter meter;
  receiveAll(receiver);
  std::printf("%d %f %f\n", kDatagrams * kDatagramBytes, meter.seconds(), meter.cpuSeconds());
  wait(nullptr);
}
