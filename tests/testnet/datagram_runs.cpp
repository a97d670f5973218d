/*
 * Queues datagrams and sends them with few system calls. Neighbours of equal size to one address
 * form a run, which the kernel cuts into datagrams again, and one sendmmsg takes up to 64 runs.
 * add copies the bytes to the outbox; flush then calls sendBatch until the queue is used up, and
 * runEnd decides how far each run goes. If the kernel refuses a segmented send, the object stops
 * using them and sends one datagram at a time.
 */
#include "testnet/datagram_runs.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/socket.h"

namespace testnet {
namespace {

constexpr size_t kRunsPerCall = 64;
constexpr size_t kKeptOutboxBytes = 160 << 10;
constexpr int kProbeWaitMs = 100;

sockaddr_in6 toSystem(const common::SockAddr& address) {
  sockaddr_in6 system{};
  system.sin6_family = AF_INET6;
  system.sin6_port = htons(address.getPort());
  // Copies 16 bytes, so the address must be held in IPv6 form, an IPv4 one as mapped.
  std::memcpy(&system.sin6_addr, address.getIPAddress().bytes().data(), sizeof system.sin6_addr);
  return system;
}

// What one segmented send carries beside its bytes.
struct Segmentation {
  void describe(msghdr& header, uint16_t segmentSize) {
    // The header points into this object, which must therefore stay in place until the send is
    // done.
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = SOL_UDP;
    message->cmsg_type = UDP_SEGMENT;
    message->cmsg_len = CMSG_LEN(sizeof segmentSize);
    std::memcpy(CMSG_DATA(message), &segmentSize, sizeof segmentSize);
  }

  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
};

// The headers point into the other arrays, so a batch must not be copied or moved once filled.
// Index i stands for the same run in each array.
struct Batch {
  std::array<mmsghdr, kRunsPerCall> headers{};
  std::array<iovec, kRunsPerCall> bytes{};
  std::array<sockaddr_in6, kRunsPerCall> targets{};
  std::array<Segmentation, kRunsPerCall> segmentations{};
  std::array<size_t, kRunsPerCall> ends{};  // Of each run, in the queue.
};

// A kernel that cannot segment says so at once, with one of these.
bool isRefusal(int error) { return error == EINVAL || error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP; }

// Two datagrams in one send, to the socket itself.
bool probeSegmentation() {
  constexpr std::string_view kProbe = "probe-1probe-2";
  constexpr uint16_t kSegment = kProbe.size() / 2;
  platform::Socket socket;
  // Port 0 lets the system choose a free port, which localPort reads back for the probe to send
  // to.
  const common::SockAddr loopback(0x0100007F, 0);
  uint16_t port = 0;
  if (socket.open(platform::Socket::Kind::kDatagram) != 0 || socket.enableDualStack() != 0 ||
      socket.bind(loopback.endpoint()) != 0 || socket.localPort(port) != 0) {
    return false;
  }
  sockaddr_in6 self = toSystem(common::SockAddr(loopback.getIPAddress(), port));
  iovec bytes{const_cast<char*>(kProbe.data()), kProbe.size()};
  msghdr header{.msg_name = &self, .msg_namelen = sizeof self, .msg_iov = &bytes, .msg_iovlen = 1};
  Segmentation segmentation;
  segmentation.describe(header, kSegment);
  if (sendmsg(socket.handle(), &header, 0) != std::ssize(kProbe)) return false;

  // An accepted send is not proof enough: without segmentation, one datagram of 14 bytes would
  // arrive. The buffer has room for all 14, so recv would return 14 then and not a 7 that looks
  // right.
  for (size_t at = 0; at < kProbe.size(); at += kSegment) {
    pollfd readable{.fd = socket.handle(), .events = POLLIN};
    std::array<char, kProbe.size()> datagram{};
    if (poll(&readable, 1, kProbeWaitMs) != 1 ||
        recv(socket.handle(), datagram.data(), datagram.size(), MSG_DONTWAIT) != kSegment ||
        kProbe.substr(at, kSegment) != std::string_view(datagram.data(), kSegment)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool DatagramRuns::kernelSegments() {
  // The probe runs once per process, on first use, and its answer holds for every later object.
  static const bool segments = probeSegmentation();
  return segments;
}

DatagramRuns::DatagramRuns() : segmenting_(kernelSegments()) {}

void DatagramRuns::add(std::string_view datagram, const common::SockAddr& to) {
  // Keeps an offset and not a pointer, because the outbox may move as it grows.
  queued_.push_back({outbox_.size(), datagram.size(), to});
  outbox_ += datagram;
}

void DatagramRuns::flush(platform::Handle socket) {
  // sendBatch returns 0 only when it has just turned segmentation off. The next pass then has no
  // segmented run to refuse, so the loop ends.
  for (size_t done = 0; done < queued_.size();) done += sendBatch(socket, done);
  queued_.clear();
  outbox_.clear();
  // A burst must not stay, or it would pass for a leak of the engine's.
  if (outbox_.capacity() > kKeptOutboxBytes) {
    outbox_.shrink_to_fit();
    queued_.shrink_to_fit();
  }
}

// The queued datagrams of one run lie one after the other in the outbox.
size_t DatagramRuns::runEnd(size_t first) const {
  const Queued& head = queued_[first];
  // An empty datagram goes alone, which also keeps the division below from dividing by zero.
  if (!segmenting_ || head.size == 0) return first + 1;
  // A datagram larger than kMaxRunBytes makes the quotient 0; the limit is then first, and the run
  // is that one datagram.
  const size_t limit = std::min(queued_.size(), first + std::min(kMaxSegments, kMaxRunBytes / head.size));
  size_t end = first + 1;
  while (end < limit && queued_[end].to == head.to && queued_[end].size == head.size) ++end;
  // The kernel cuts at a fixed size and leaves the rest as the last piece, so one shorter datagram
  // may close a run. Sizes 1200, 1200, 500, 1200 give a run of three, limits permitting. An empty
  // one would add no bytes and get lost.
  if (end < limit && queued_[end].to == head.to && queued_[end].size != 0 && queued_[end].size < head.size) ++end;
  return end;
}

// Answers how many datagrams are dealt with: sent, or lost.
size_t DatagramRuns::sendBatch(platform::Handle socket, size_t first) {
  Batch batch;
  size_t count = 0;
  for (size_t next = first; count < kRunsPerCall && next < queued_.size(); ++count) {
    const size_t end = runEnd(next);
    const Queued& head = queued_[next];
    const Queued& tail = queued_[end - 1];
    batch.ends[count] = end;
    batch.bytes[count] = {outbox_.data() + head.offset, tail.offset + tail.size - head.offset};
    batch.targets[count] = toSystem(head.to);
    msghdr& header = batch.headers[count].msg_hdr;
    header.msg_name = &batch.targets[count];
    header.msg_namelen = sizeof batch.targets[count];
    header.msg_iov = &batch.bytes[count];
    header.msg_iovlen = 1;
    // A single datagram needs no segment size. Its control pointer stays null, by which
    // isSegmented tells the two kinds apart.
    if (end - next > 1) batch.segmentations[count].describe(header, static_cast<uint16_t>(head.size));
    next = end;
  }

  const int sent = sendmmsg(socket, batch.headers.data(), static_cast<unsigned>(count), 0);
  const auto isSegmented = [&](size_t index) { return batch.headers[index].msg_hdr.msg_control != nullptr; };
  if (sent > 0) {
    for (int i = 0; i < sent; ++i) segmented_sends_ += isSegmented(i) ? 1 : 0;
    // The kernel may take fewer runs than offered, so the next batch starts after the last one
    // sent.
    return batch.ends[sent - 1] - first;
  }
  // sendmmsg reports an error only if the first message fails, so errno speaks of run 0 alone.
  if (isSegmented(0) && isRefusal(errno)) {
    segmenting_ = false;  // And the same datagrams go again, one by one.
    return 0;
  }
  // Gives up the first run without a retry so that flush moves on; the others of this batch are
  // offered again in the next call.
  return batch.ends[0] - first;
}

}  // namespace testnet
