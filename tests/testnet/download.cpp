/*
 * Checks one task's callbacks as they arrive and keeps a verdict that other threads can wait for.
 * The static callbacks find their object through the user pointer; each then checks under the
 * mutex, and data and end callbacks run their hook after releasing it. Broken promises go to
 * `blame`, while a non-empty `end_` marks the end and wakes `outcome`.
 */
#include "testnet/download.h"

#include <array>
#include <cstdio>
#include <iterator>

namespace testnet {
namespace {

constexpr size_t kMaxBlockBytes = 32768;

std::string errorText(uint32_t code) {
  // The longest text, "error 0x" with eight hex digits and the terminator, takes 17 characters.
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "error 0x%X", code);
  return text.data();
}

Download& downloadOf(void* userData) { return *static_cast<Download*>(userData); }

}  // namespace

Download::Download(std::string_view fileName, uint64_t first, uint64_t last, Hooks hooks)
    : content_(fileName), first_(first), last_(last), hooks_(std::move(hooks)) {}

HostCallbacks Download::callbacks() {
  return {
      .onHeaders = [](const char* headers, void* self) { downloadOf(self).onHeaders(headers); },
      .onData =
          [](uint64_t task, const char* data, uint64_t offset, uint64_t length, void* self) {
            downloadOf(self).onData(task, offset, {data, static_cast<size_t>(length)});
          },
      .onError = [](uint64_t task, uint32_t code, void* self) { downloadOf(self).onEnd(task, code); },
      .onComplete = [](uint64_t task, void* self) { downloadOf(self).onEnd(task, std::nullopt); },
  };
}

std::string Download::outcome(std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // Only an end stops the wait early: a fault recorded before it is reported once the end comes or
  // the limit runs out.
  ended_.wait_for(lock, limit, [this] { return !end_.empty(); });
  if (!fault_.empty()) return fault_;
  return end_.empty() ? "no end" : end_;
}

std::string Download::fault() const {
  const std::lock_guard guard(mutex_);
  return fault_;
}

bool Download::hasEnded() const {
  const std::lock_guard guard(mutex_);
  return !end_.empty();
}

uint64_t Download::receivedBytes() const {
  const std::lock_guard guard(mutex_);
  return received_;
}

std::optional<uint64_t> Download::firstOffset() const {
  const std::lock_guard guard(mutex_);
  return first_offset_;
}

std::string Download::headers() const {
  const std::lock_guard guard(mutex_);
  return headers_;
}

void Download::markStopped() {
  const std::lock_guard guard(mutex_);
  stopped_ = true;
}

void Download::onHeaders(const char* headers) {
  const std::lock_guard guard(mutex_);
  checkStillRunning();
  // Empty headers leave no trace, so a second call after them is not blamed.
  if (!headers_.empty()) blame("headers a second time, after byte count", received_);
  headers_ = headers;
}

void Download::onData(uint64_t taskId, uint64_t offset, std::string_view block) {
  {
    const std::lock_guard guard(mutex_);
    checkStillRunning();
    checkBlock(offset, block);
    if (!first_offset_) first_offset_ = offset;
    // Counts rejected blocks too; their fault takes precedence in `outcome` whatever the total.
    received_ += block.size();
  }
  // Runs outside the lock, since a hook that asks for, say, `receivedBytes` would otherwise lock
  // the same mutex twice.
  if (hooks_.onData) hooks_.onData(taskId);
}

void Download::onEnd(uint64_t taskId, std::optional<uint32_t> error) {
  const auto hook = hooks_.onEnd;  // Whoever waits for the end may destroy this object as soon as the lock is free.
  {
    const std::lock_guard guard(mutex_);
    checkStillRunning();
    // Both bounds are inclusive: 100 to 199 needs 100 bytes. An end with an error may come at any
    // count.
    if (!error && received_ != last_ - first_ + 1) blame("a completion at byte count", received_);
    end_ = error ? errorText(*error) : kComplete;
    ended_.notify_all();
  }
  if (hook) hook(taskId);
}

void Download::checkStillRunning() {
  if (!end_.empty()) blame("a callback after the end, at byte count", received_);
  if (stopped_) blame("a callback after the stop, at byte count", received_);
}

void Download::checkBlock(uint64_t offset, std::string_view block) {
  if (block.empty() || block.size() > kMaxBlockBytes) return blame("a block of length", block.size());
  // `end` is exclusive, hence the `end - 1` against the inclusive `last_`; the block is known not
  // to be empty here.
  const uint64_t end = offset + block.size();
  if (offset < first_ || end - 1 > last_) return blame("a block outside the range, at", offset);
  if (!content_.matches(offset, block)) return blame("wrong bytes in the block at", offset);
  if (!addRun(offset, end)) blame("bytes a second time, in the block at", offset);
}

// False when some of it is there already.
bool Download::addRun(uint64_t begin, uint64_t end) {
  // `next` is the first run that begins after `begin`, `previous` the one at or before it. Stored
  // runs neither overlap nor touch, so only these two can collide or merge with the new one.
  const auto next = runs_.upper_bound(begin);
  const auto previous = next == runs_.begin() ? runs_.end() : std::prev(next);
  if (next != runs_.end() && next->first < end) return false;
  if (previous != runs_.end() && previous->second > begin) return false;

  if (previous != runs_.end() && previous->second == begin) begin = previous->first;
  if (next != runs_.end() && next->first == end) {
    end = next->second;
    runs_.erase(next);
  }
  // Extends `previous` in place if it was joined. With runs 0-100 and 200-300, adding 100-200
  // erases the second and leaves 0-300.
  runs_[begin] = end;
  return true;
}

void Download::blame(const char* what, uint64_t number) {
  // Later faults are often consequences of the first, so they don't replace it.
  if (fault_.empty()) fault_ = std::string(what) + " " + std::to_string(number);
}

}  // namespace testnet
