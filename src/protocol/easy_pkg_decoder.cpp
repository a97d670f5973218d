#include "protocol/easy_pkg_decoder.h"

#include "protocol/frame_check.h"

namespace kelt_pcdn::main_access {

void EasyPkgDecoder::append(std::string_view received) {
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  saw_garbage_ = false;
  buffer_.append(received);
}

std::optional<vex_vp2p::EasyPackage> EasyPkgDecoder::next() {
  if (pendingBytes() == 0) {
    return std::nullopt;
  }
  const std::string_view pending = std::string_view(buffer_).substr(consumed_);
  const int32_t result = common::NetCompleteFunc(pending, kMaxFrameLength);
  if (result == common::kFrameIncomplete) {
    return std::nullopt;
  }
  if (result > 0) {
    const auto length = static_cast<size_t>(result);
    if (vex_vp2p::EasyPackage package(length); package.parse(pending.substr(0, length))) {
      consumed_ += length;
      return package;
    }
  }
  clear();
  saw_garbage_ = true;
  return std::nullopt;
}

void EasyPkgDecoder::clear() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  consumed_ = 0;
  saw_garbage_ = false;
}

}  // namespace kelt_pcdn::main_access
