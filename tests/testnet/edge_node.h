#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sock_addr.h"

namespace testnet {

// How an edge node behaves. The defaults are a healthy node on a perfect network.
struct EdgeKnobs {
  // The path. Chances are per datagram, from 0 to 1.
  double loss = 0;              // In both directions.
  double reorder = 0;           // A datagram that is sent is held back for a few milliseconds.
  double duplicate = 0;         // A datagram that is sent goes out twice.
  uint32_t delayMs = 0;         // Added to everything that is sent, so this is the round trip.
  uint64_t bytesPerSecond = 0;  // Limits first sendings of data; 0 for no limit.
  // As behind a NAT: hears only those it has sent to, so it must be called through its server.
  bool onlyAfterPunch = false;

  // The node.
  uint8_t refusal = 0;  // Answers new range requests with this result (1 to 5); 0 serves them.
  bool refusePunch = false;
  bool silent = false;                            // Dead: hears nothing and sends nothing.
  bool withholdData = false;                      // Accepts ranges and then sends none of their data.
  std::optional<uint64_t> silentAfterBytes = {};  // Dies once EdgeCounters::bytesServed reaches this.
  std::optional<uint64_t> corruptOffset = {};     // Serves this byte of every resource inverted.
  // Precedes every piece with misplaced, missized, misaddressed and malformed frames.
  bool hostile = false;
  bool scramble = true;
  uint16_t freeSubStreams = 100;
  uint32_t pingIntervalMs = 1000;
  // Nobody acknowledges success, so a node repeats the last packet of every piece that it has not
  // heard of, each 250 ms for 3 s. On a path without loss fewer rounds only save waste.
  uint32_t probeRounds = UINT32_MAX;
};

struct LeaveNotice {
  uint64_t peerId = 0;
  uint8_t reason = 0;
};

// What an edge node has heard and done.
struct EdgeCounters {
  uint64_t punches = 0;        // Punch requests heard.
  uint64_t punchPermits = 0;   // Permitting answers to its own punches.
  uint64_t calls = 0;          // Calls relayed by its NAT-traversal server.
  uint64_t stunAnswers = 0;    // Above 0 once that server knows the node.
  uint64_t pings = 0;          // Pings heard.
  uint64_t pingAnswers = 0;    // Answers to its own pings.
  uint64_t rangeRequests = 0;  // Every copy counts.
  uint64_t rangesAccepted = 0;
  uint64_t rangesRefused = 0;
  uint64_t rangeRemovals = 0;  // Every copy counts.
  uint64_t acks = 0;
  uint64_t bytesServed = 0;  // First sendings only.
  uint64_t packetsResent = 0;
  std::vector<LeaveNotice> leaves;
};

// A serving peer of the test network, with a socket and a thread of its own. It runs from
// construction to destruction on the real clock, and every operation may be called from any thread.
class EdgeNode {
 public:
  // Listens on an IPv4 or IPv6 address; port 0 picks a free one. Throws when it cannot bind.
  EdgeNode(const common::SockAddr& local, uint64_t peerId);
  EdgeNode(uint32_t ipv4, uint64_t peerId) : EdgeNode(common::SockAddr(ipv4, 0), peerId) {}
  ~EdgeNode();

  uint64_t peerId() const;
  common::SockAddr address() const;

  // Serves `size` bytes of the content called `contentName` (see content.h) to requests for
  // `resId`. Unknown resources and ranges beyond the end are refused.
  void addResource(const std::string& resId, const std::string& contentName, uint64_t size);
  void removeResource(const std::string& resId);
  bool hasResource(const std::string& resId) const;

  // Keeps pinging a NAT-traversal server, and punches whoever calls through it.
  void registerWith(const common::SockAddr& stunServer);
  // Tells every client that it knows that it leaves, and forgets them.
  void leave();

  // Changes hold for every datagram that arrives after the call:
  //   node.adjust([](EdgeKnobs& knobs) { knobs.loss = 0.05; });
  void adjust(const std::function<void(EdgeKnobs&)>& change);
  void setKnobs(const EdgeKnobs& knobs);
  EdgeKnobs knobs() const;

  EdgeCounters counters() const;
  // Of the node's thread, in user and kernel mode, since it started.
  double cpuSeconds() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace testnet
