#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The types from which messages are made, beside integers, texts and the standard containers.
//
// A record names its fields once, in wire order, in a static `fields` that ties them; that one
// list serves reading and writing.
namespace vex_vp2p {

/// An address as common::SockAddr::ipv4() gives it: the first octet in the lowest byte. It is sent
/// big-endian like any u32, so the octets travel in reverse.
using Ipv4 = uint32_t;

using TextMap = std::map<std::string, std::string>;
using RangeMap = std::map<uint64_t, uint64_t>;  // start -> end

/// A vector whose count travels as a u16 instead of a u32. It converts from and to a plain one.
template <class T>
struct ShortList : std::vector<T> {
  using std::vector<T>::vector;
  ShortList() = default;
  ShortList(std::vector<T> items) : std::vector<T>(std::move(items)) {}
};

/// Bytes that travel without the closing NUL of a text.
struct RawBytes {
  std::string bytes;
};

struct ByteRange {
  static auto fields(auto& r) { return std::tie(r.start, r.end); }

  uint64_t start = 0;
  uint64_t end = 0;
};

/// Who is asking: the first thing in most requests to the login server and the tracker.
struct PeerIdent {
  static auto fields(auto& r) { return std::tie(r.sdkVersion, r.appId, r.peerId, r.token); }

  uint32_t sdkVersion = 0;
  uint32_t appId = 0;
  uint64_t peerId = 0;
  std::string token;  // from the last login; a secret, never to be logged
};

}  // namespace vex_vp2p
