#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kelt_pcdn {

/// One server's IPv4 address and the ports it listens on.
struct NetAddr {
  uint32_t ip = 0;
  bool used = false;  ///< Tried, and failed.
  std::vector<uint16_t> ports;
  std::vector<uint16_t> secondPorts;

  bool operator==(const NetAddr& other) const {
    return ip == other.ip && ports == other.ports && secondPorts == other.secondPorts;
  }
};

/// The addresses that one client may try, in the order in which it learnt them. On that client's thread.
class ServerIPMgr {
 public:
  ~ServerIPMgr() { reset(); }

  /// False when the address is unusable, or listed already; a listed one keeps its ports and may be tried again.
  bool add(NetAddr address);
  void remove(uint32_t ip);
  void clear();
  void reset();

  bool getFirstUnused(NetAddr& out) const;
  /// Round robin, starting at `index` itself; stores where it found one.
  bool getNextUnused(NetAddr& out, uint32_t& index) const;
  void getUnusedList(uint32_t max, std::vector<NetAddr>& out) const;

  void setUsed(uint32_t ip, bool used);
  void setUsed(const NetAddr& address, bool used) { setUsed(address.ip, used); }
  void resetUsed();

  const NetAddr* find(uint32_t ip) const;
  bool contains(const NetAddr& address) const;
  bool isEmpty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  std::deque<NetAddr> entries_;
};

}  // namespace kelt_pcdn
