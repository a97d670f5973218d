#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/command.h"
#include "protocol/easy_package.h"

namespace vex_vp2p {

class FieldCodec;

enum class CodecResult : int32_t {
  kOk = 0,
  kTooLong = -1,  // for the message's capacity
  kNotAFrame = -2,
  kWrongCommand = -3,
  kFieldMissing = -9,
};

/// The base of every message. A message is its fields as plain members, and one list of them that
/// serves both directions.
///
/// It allocates its package when it first needs one and keeps it, so neither decodePackage() nor
/// a repeated encode() allocates for the frame. Not thread-safe.
class BaseMsg {
 public:
  static constexpr size_t kDefaultCapacity = 512;

  virtual ~BaseMsg() = default;

  /// Builds the plain frame. An optional field that does not fit ends the frame; any other gives
  /// kTooLong and leaves nothing to send.
  CodecResult encode();

  /// Scrambles the frame that encode() built; false when there is no plain frame.
  bool scramble();

  /// encode(), then scramble() when asked: the bytes to send, or none when encoding failed.
  std::string_view toWire(bool scrambled);

  /// The length of a plain frame with every field in it, even if that is beyond the capacity, and
  /// whether encode() would lose nothing. Both encode to find out.
  size_t wireSize();
  bool fits() { return wireSize() <= capacity_; }

  /// Decodes one packet, plain or scrambled, by way of a copy in the message's own package.
  CodecResult decode(std::string_view packet);
  CodecResult decode(const char* packet, size_t size) { return decode({packet, size}); }

  /// Decodes straight out of a parsed package. The frame is not copied: the message has no bytes()
  /// afterwards, and its string_view members point into `package`.
  CodecResult decodePackage(const EasyPackage& package);

  /// The frame in the message's own package, with its keys once it is scrambled.
  std::string_view bytes() const;
  const char* data() const { return bytes().data(); }

  /// The length of the frame last encoded or decoded, in either way.
  size_t length() const { return length_; }

  Command getCmd() const { return command_; }
  size_t capacity() const { return capacity_; }

  /// Set by decoding. Peer messages and NAT-traversal pings and calls send 0 whatever it holds.
  uint32_t headerWord = 0;

 protected:
  BaseMsg(Command command, size_t capacity) : command_(command), capacity_(capacity) {}
  BaseMsg(const BaseMsg&) = default;
  BaseMsg& operator=(const BaseMsg&) = default;
  BaseMsg(BaseMsg&&) noexcept = default;
  BaseMsg& operator=(BaseMsg&&) noexcept = default;

 private:
  /// Names the fields to the codec, in wire order.
  virtual void fields(FieldCodec& io) = 0;

  EasyPackage& ownPackage();
  CodecResult decodeHeader(const EasyPackage& package);
  void setFrame(size_t length, bool inOwnPackage);

  Command command_;
  size_t capacity_;
  std::optional<EasyPackage> package_;
  size_t length_ = 0;
  size_t wire_size_ = 0;
  bool holds_frame_ = false;
};

/// Gives a message class its command and its capacity, the longest frame it builds or accepts.
template <Command Cmd, size_t Capacity = BaseMsg::kDefaultCapacity>
class Message : public BaseMsg {
 public:
  static constexpr Command kCmd = Cmd;
  static constexpr size_t kCapacity = Capacity;

  Message() : BaseMsg(Cmd, Capacity) {}

 protected:
  /// For a subclass that carries the same fields under another command.
  explicit Message(Command command) : BaseMsg(command, Capacity) {}
};

}  // namespace vex_vp2p
