#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/task_scope.h"
#include "protocol/base_msg.h"

namespace testnet {

/// The message that a frame holds; none for another command or a damaged one.
template <typename Msg>
std::optional<Msg> decodeAs(const vex_vp2p::EasyPackage& frame) {
  Msg message;
  if (message.decodePackage(frame) != vex_vp2p::CodecResult::kOk) return std::nullopt;
  return message;
}

/// What TcpServer and UdpServer share: a thread of their own, a record of the frames received, and the knobs that
/// need no knowledge of the messages. Any thread may call any operation.
///
/// The owner's handler runs on that thread. Declare the server as the owner's last member, and reach the state that
/// the handler uses through call().
class FrameServer {
 public:
  /// Runs the function on the server's thread, between two frames, and hands its result back.
  template <typename Function>
  auto call(Function function) const {
    if constexpr (std::is_void_v<decltype(function())>) {
      thread_->syncCallUntilRun(function, "a call of the server's");
    } else {
      std::optional<decltype(function())> result;
      thread_->syncCallUntilRun([&] { result.emplace(function()); }, "a call of the server's");
      return std::move(*result);
    }
  }

  /// A silent server records frames, and its handler does not see them.
  void setSilent(bool silent) { silent_ = silent; }
  /// Whether messages go out scrambled, as they do at first.
  void setScramble(bool scramble) { scramble_ = scramble; }

  template <typename Msg>
  size_t count() const {
    return call([this] { return heard_[Msg::kCmd].count; });
  }
  template <typename Msg>
  std::optional<Msg> last() const {
    return call([this] {
      const auto& frame = heard_[Msg::kCmd].last;
      return frame ? decodeAs<Msg>(*frame) : std::nullopt;
    });
  }
  /// Whether the latest frame of any command arrived scrambled.
  bool lastWasScrambled() const { return last_scrambled_; }

 protected:
  explicit FrameServer(const std::string& threadName)
      : thread_(std::make_shared<common::WorkThread>(threadName)), work_(thread_) {
    thread_->start();
  }
  ~FrameServer() { thread_->stop(); }

  /// Records the frame, and answers whether the handler is to see it.
  bool admit(const vex_vp2p::EasyPackage& frame) {
    Heard& heard = heard_[frame.getCmd()];
    ++heard.count;
    heard.last = frame;
    last_scrambled_ = frame.isScrambled();
    return !silent_;
  }
  std::string_view toWire(vex_vp2p::BaseMsg& message) const { return message.toWire(scramble_); }
  common::TaskScope& work() { return work_; }

 private:
  struct Heard {
    size_t count = 0;
    std::optional<vex_vp2p::EasyPackage> last;
  };

  const std::shared_ptr<common::WorkThread> thread_;
  mutable std::map<vex_vp2p::Command, Heard> heard_;
  std::atomic<bool> silent_ = false;
  std::atomic<bool> scramble_ = true;
  std::atomic<bool> last_scrambled_ = false;
  common::TaskScope work_;
};

}  // namespace testnet
