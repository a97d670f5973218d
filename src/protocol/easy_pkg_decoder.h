#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/easy_package.h"

namespace kelt_pcdn::main_access {

/// Cuts the byte stream of a TCP link into frames, plain or scrambled. It lives on its link's
/// thread.
///
///   decoder.append(received);
///   while (auto package = decoder.next()) handle(*package);
///   if (decoder.sawGarbage()) closeLink();
///
/// Used like this it keeps less than one frame between calls. A package owns its bytes, so its
/// handler may clear() the decoder.
class EasyPkgDecoder {
 public:
  /// Far above every message's capacity, so that an oversized frame costs that one message and
  /// not the link, and far below what a length field can claim, so that nobody can fill our memory.
  static constexpr size_t kMaxFrameLength = size_t{1} << 20U;

  void append(std::string_view received);

  /// The next whole frame, parsed. None when more bytes are needed, or when the stream does not
  /// go on with a frame: then the pending bytes are dropped.
  std::optional<vex_vp2p::EasyPackage> next();

  /// Whether next() has met such garbage since the last append(). Frame boundaries are lost with
  /// it, so the link must be closed.
  bool sawGarbage() const { return saw_garbage_; }

  /// Forgets everything, for a new connection.
  void clear();

  size_t pendingBytes() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  size_t consumed_ = 0;
  bool saw_garbage_ = false;
};

}  // namespace kelt_pcdn::main_access
