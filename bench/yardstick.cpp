// What the machine can do without the engine: senders and a receiver, in processes of their own, move 1 GiB in
// 1024-byte payloads over loopback, and the receiver acknowledges every 32nd datagram, as the engine's window allows.
//
// On loopback a sender pays for the kernel's whole delivery of each datagram. So that the receiver is the limit, the
// sender hands the kernel its datagrams in runs, as one segmented send each (a kernel that refuses that gets them one
// by one), sends bytes that it made beforehand, and is two processes, each with half of the GiB, as two ranges. The
// receiver does what any receiver of the engine's protocol must do at the least: it takes batches of datagrams, copies
// each payload into its place in a 32 KiB block, and checks each whole block as the benchmark's host does.
//
// usage: pcdn_yardstick [plain]
// "plain" is the yardstick of before: one datagram to a send, batched, and a receiver that looks at no byte.
// Prints the bytes, the seconds, the receiver's CPU seconds, the CPU seconds of the busier sending process, and 1 when
// the sends were segmented.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "meter.h"
#include "testnet/content.h"
#include "testnet/datagram_runs.h"

namespace {

using testnet::DatagramRuns;

constexpr int kPayloadBytes = 1024;
constexpr int kDatagrams = bench::kGiB / kPayloadBytes;
constexpr int kAckEvery = 32;
constexpr int kBatch = 64;        // Datagrams to a receiving system call.
constexpr int kMaxWindow = 1024;  // What the engine has in flight at its starting link budget.
constexpr int kReceiveBufferBytes = 4 << 20;
constexpr int kBufferPerDatagram = 4096;  // The system charges well over twice the payload.
constexpr std::string_view kContentName = "yardstick";

// A datagram: the payload's offset, then the payload.
constexpr int kHeadBytes = sizeof(uint64_t);
constexpr int kDatagramBytes = kHeadBytes + kPayloadBytes;
constexpr int kRun = std::min<int>(DatagramRuns::kMaxSegments, DatagramRuns::kMaxRunBytes / kDatagramBytes);

constexpr int kStreams = 2;
constexpr uint64_t kStreamBytes = bench::kGiB / kStreams;
// Made once, and sent over and over: a sender that had to make each payload would be the limit.
constexpr uint64_t kTableBytes = 64 * bench::kMiB;

constexpr int kBlockBytes = 32 * kPayloadBytes;
constexpr int kPacketsPerBlock = kBlockBytes / kPayloadBytes;
constexpr int kBlocksPerStream = 2 * kMaxWindow / kPacketsPerBlock;

int checked(ssize_t result, const char* call) {
  if (result >= 0) return static_cast<int>(result);
  std::perror(call);
  std::exit(1);
}

[[noreturn]] void fail(const char* reason) {
  std::fprintf(stderr, "yardstick: %s\n", reason);
  std::exit(1);
}

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// A dual-stack socket on 127.0.0.1, as the engine's and the edge node's are.
class Socket {
 public:
  Socket() {
    const int off = 0;
    const timeval patience{.tv_sec = 10};  // Nothing is resent, so a loss would otherwise hang the run.
    setsockopt(handle_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    address_.sin6_family = AF_INET6;
    address_.sin6_addr.s6_addr[10] = 0xFF;
    address_.sin6_addr.s6_addr[11] = 0xFF;
    address_.sin6_addr.s6_addr[12] = 127;
    address_.sin6_addr.s6_addr[15] = 1;
    socklen_t size = sizeof address_;
    checked(bind(handle_, address(), size), "bind");
    checked(getsockname(handle_, address(), &size), "getsockname");
  }

  int handle() const { return handle_; }
  void connectTo(const Socket& other) const {
    checked(connect(handle_, reinterpret_cast<const sockaddr*>(&other.address_), sizeof address_), "connect");
  }
  const sockaddr_in6& systemAddress() const { return address_; }
  common::SockAddr sockAddr() const {
    platform::Endpoint endpoint{.port = ntohs(address_.sin6_port)};
    std::memcpy(endpoint.ip.data(), &address_.sin6_addr, endpoint.ip.size());
    return common::SockAddr(endpoint);
  }

  /// In datagrams.
  int capacity() const {
    int granted = 0;
    socklen_t size = sizeof granted;
    checked(getsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &granted, &size), "getsockopt");
    return granted / kBufferPerDatagram;
  }

 private:
  sockaddr* address() { return reinterpret_cast<sockaddr*>(&address_); }

  int handle_ = checked(socket(AF_INET6, SOCK_DGRAM, 0), "socket");
  sockaddr_in6 address_{};
};

template <int kSize>
struct Batch {
  Batch() {
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {datagrams[i].data(), kSize};
      headers[i].msg_hdr = {.msg_iov = &vectors[i], .msg_iovlen = 1};
    }
  }

  std::array<std::array<char, kSize>, kBatch> datagrams{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> headers{};
};

void awaitAck(const Socket& socket) {
  char ack = 0;
  checked(recv(socket.handle(), &ack, 1, 0), "recv");
}

void acknowledge(const Socket& socket, int received, int& acked) {
  for (; received - acked >= kAckEvery; acked += kAckEvery) checked(send(socket.handle(), "!", 1, 0), "send");
}

// The yardstick of before.

void sendPlain(const Socket& socket, int window) {
  Batch<kPayloadBytes> batch;
  for (int sent = 0; sent < kDatagrams; sent += kAckEvery) {
    if (sent >= window) awaitAck(socket);
    checked(sendmmsg(socket.handle(), batch.headers.data(), kAckEvery, 0), "sendmmsg");
  }
}

void receivePlain(const Socket& socket) {
  Batch<kPayloadBytes> batch;
  for (int received = 0, acked = 0; received < kDatagrams;) {
    received +=
        checked(recvmmsg(socket.handle(), batch.headers.data(), kAckEvery, MSG_WAITFORONE, nullptr), "recvmmsg");
    acknowledge(socket, received, acked);
  }
}

int measurePlain() {
  Socket sender;
  Socket receiver;
  sender.connectTo(receiver);
  receiver.connectTo(sender);
  const int window = std::min(kMaxWindow, receiver.capacity());
  const pid_t child = checked(fork(), "fork");
  if (child == 0) {
    sendPlain(sender, window);
    return 0;
  }
  const bench::Meter meter;
  receivePlain(receiver);
  const double elapsed = meter.seconds();
  const double cpu = meter.cpuSeconds();
  rusage usage{};
  checked(wait4(child, nullptr, 0, &usage), "wait4");
  std::printf("%d %f %f %f 0\n", kDatagrams * kPayloadBytes, elapsed, cpu,
              seconds(usage.ru_utime) + seconds(usage.ru_stime));
  return 0;
}

// The yardstick of now.

// One stream: the payloads of [first, first + kStreamBytes).
bool sendRuns(const Socket& socket, const common::SockAddr& to, uint64_t first, int window, std::string_view table) {
  constexpr int kDatagramsPerStream = kStreamBytes / kPayloadBytes;
  DatagramRuns runs;
  std::array<char, kDatagramBytes> datagram{};
  for (int sent = 0, acks = 0; sent < kDatagramsPerStream;) {
    const int count = std::min(kRun, kDatagramsPerStream - sent);
    for (; sent + count - acks * kAckEvery > window; ++acks) awaitAck(socket);
    for (int i = 0; i < count; ++i) {
      const uint64_t offset = first + uint64_t{static_cast<uint32_t>(sent + i)} * kPayloadBytes;
      std::memcpy(datagram.data(), &offset, kHeadBytes);
      std::memcpy(datagram.data() + kHeadBytes, &table[offset % table.size()], kPayloadBytes);
      runs.add({datagram.data(), datagram.size()}, to);
    }
    runs.flush(socket.handle());
    sent += count;
  }
  return runs.segmentedSends() != 0;
}

// A block being filled. Blocks take turns in a ring, which the window keeps from overflowing.
struct Block {
  uint64_t index = UINT64_MAX;
  uint32_t received = 0;  // Bit n: payload n.
  std::array<char, kBlockBytes> bytes;
};

class Receiver {
 public:
  Receiver(const Socket& socket, const std::array<Socket, kStreams>& senders)
      : socket_(socket), senders_(senders), blocks_(kStreams * kBlocksPerStream) {}

  void run() {
    for (int received = 0; received < kDatagrams;) {
      const int count =
          checked(recvmmsg(socket_.handle(), batch_.headers.data(), kBatch, MSG_WAITFORONE, nullptr), "recvmmsg");
      for (int i = 0; i < count; ++i) place({batch_.datagrams[i].data(), batch_.headers[i].msg_len});
      received += count;
    }
    if (checked_ != kDatagrams / kPacketsPerBlock) fail("blocks are missing");
  }

 private:
  void place(std::string_view datagram) {
    uint64_t offset = 0;
    if (datagram.size() != kDatagramBytes) fail("a datagram of a wrong size");
    std::memcpy(&offset, datagram.data(), kHeadBytes);
    if (offset % kPayloadBytes != 0 || offset >= bench::kGiB) fail("a payload out of place");
    const auto stream = static_cast<size_t>(offset / kStreamBytes);
    acknowledge(stream);

    const uint64_t index = offset / kBlockBytes;
    Block& block = blocks_[stream * kBlocksPerStream + index % kBlocksPerStream];
    if (block.index != index) {
      if (block.received != 0) fail("more in flight than the window");
      block.index = index;
    }
    const uint32_t bit = 1U << (offset % kBlockBytes / kPayloadBytes);
    if ((block.received & bit) != 0) return;
    std::memcpy(&block.bytes[offset % kBlockBytes], datagram.data() + kHeadBytes, kPayloadBytes);
    block.received |= bit;
    if (std::popcount(block.received) < kPacketsPerBlock) return;

    const uint64_t at = index * kBlockBytes;
    if (!content_.matches(at % kTableBytes, {block.bytes.data(), block.bytes.size()})) fail("wrong bytes");
    block.received = 0;
    ++checked_;
  }

  void acknowledge(size_t stream) {
    if (++unacknowledged_[stream] < kAckEvery) return;
    unacknowledged_[stream] = 0;
    const sockaddr_in6 to = senders_[stream].systemAddress();
    checked(sendto(socket_.handle(), "!", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), "sendto");
  }

  const Socket& socket_;
  const std::array<Socket, kStreams>& senders_;
  const testnet::Content content_{kContentName};
  Batch<kDatagramBytes> batch_;
  std::vector<Block> blocks_;
  std::array<int, kStreams> unacknowledged_{};
  int checked_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "plain") return measurePlain();

  const std::string table = testnet::Content(kContentName).bytes(0, kTableBytes);
  const std::array<Socket, kStreams> senders;
  const Socket receiver;
  for (const Socket& sender : senders) sender.connectTo(receiver);
  const int window = std::min(kMaxWindow, receiver.capacity()) / kStreams;

  std::array<int, 2> report{};
  checked(pipe(report.data()), "pipe");
  std::array<pid_t, kStreams> children{};
  for (int stream = 0; stream < kStreams; ++stream) {
    children[stream] = checked(fork(), "fork");
    if (children[stream] != 0) continue;
    const bool segmented = sendRuns(senders[stream], receiver.sockAddr(), stream * kStreamBytes, window, table);
    checked(write(report[1], segmented ? "1" : "0", 1), "write");
    return 0;
  }

  const bench::Meter meter;
  Receiver(receiver, senders).run();
  const double elapsed = meter.seconds();
  const double cpu = meter.cpuSeconds();
  double busiest = 0;
  char segmented = '1';
  for (const pid_t child : children) {
    char answer = '0';
    checked(read(report[0], &answer, 1), "read");
    segmented = std::min(segmented, answer);
    rusage usage{};
    checked(wait4(child, nullptr, 0, &usage), "wait4");
    busiest = std::max(busiest, seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  std::printf("%d %f %f %f %c\n", kDatagrams * kPayloadBytes, elapsed, cpu, busiest, segmented);
}
