#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/sock_addr.h"
#include "platform/descriptor.h"

namespace testnet {

// Datagrams that one thread queues and then sends at once, in as few system calls as the kernel allows. On loopback
// the sender pays for the whole of every datagram's delivery, so a sender that hands the kernel one datagram at a time
// is slower than any receiver. Here a run of datagrams of one size (the last may be shorter) to one address goes out
// as a single segmented send, which the kernel cuts into those same datagrams; and many runs go in one system call.
// Where the kernel refuses segmentation, every datagram goes on its own.
//
// It only sends: loss, delay and the like belong to the caller. For one thread.
class DatagramRuns {
 public:
  // Of one segmented send, as the kernel allows them: the datagrams, and their bytes after the IPv4 and UDP headers.
  static constexpr size_t kMaxSegments = 64;
  static constexpr size_t kMaxRunBytes = 65535 - 20 - 8;

  // Whether this kernel takes segmented sends on loopback. It is asked once in a process, on 127.0.0.1.
  static bool kernelSegments();

  DatagramRuns();

  void add(std::string_view datagram, const common::SockAddr& to);
  bool empty() const { return queued_.empty(); }
  // Sends what is queued, in order, and forgets it. A datagram that the system refuses is lost, as on any network.
  void flush(platform::Handle socket);

  // Segmented sends so far: none when the kernel refused them.
  size_t segmentedSends() const { return segmented_sends_; }

 private:
  struct Queued {
    size_t offset;  // In `outbox_`.
    size_t size;
    common::SockAddr to;
  };

  size_t runEnd(size_t first) const;
  size_t sendBatch(platform::Handle socket, size_t first);

  bool segmenting_;
  size_t segmented_sends_ = 0;
  std::string outbox_;
  std::vector<Queued> queued_;
};

}  // namespace testnet
