#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/address.h"

namespace platform {

struct Resolution {
  enum class Status { kOk, kTryAgain, kFailed };

  Status status = Status::kOk;
  std::vector<IpBytes> addresses;  ///< In the resolver's order.
  uint32_t scopeId = 0;            ///< Of the last IPv6 address.
  int error = 0;
  std::string errorText;
};

enum class ResolveMode {
  kAnyFamily,
  kIpv4Only,
  kConfiguredFamilies,  ///< Only what this machine can reach, which makes a NAT64 network show its prefix.
};

#if defined(__SANITIZE_THREAD__)
#define PCDN_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PCDN_THREAD_SANITIZER
#endif
#endif

struct LookupRequest;

/// One look-up in the system's resolver. It runs on the C library's own threads, so nothing here waits for it, and
/// it may be given up at any time: it then ends by itself, with nothing of ours on those threads, and its answer is
/// dropped. Made and asked on one thread at a time.
///
/// The C library runs at most 20 look-ups at once and queues the rest behind them, and one that was given up keeps
/// its place until the resolver ends it: with a name server that never answers, 10 s by the resolver's defaults and
/// minutes with a long time-out in its configuration. So the look-ups of the whole process, of every engine and of
/// every copy of this library that was ever loaded into it, count against one limit below that; a look-up beyond it
/// waits for its turn. One for a name whose given-up look-up still runs takes that one over instead of starting
/// another. Copies find each other's count through /proc/self/maps: where that cannot be read, or the system makes
/// no memory file, each copy counts its own.
class NameLookup {
 public:
  /// Not under ThreadSanitizer, which cannot follow threads that the C library starts for itself: there a look-up
  /// runs to its end on the thread that starts it.
#ifdef PCDN_THREAD_SANITIZER
  static constexpr bool kRunsApart = false;
#else
  static constexpr bool kRunsApart = true;
#endif
  /// Look-ups of the process in the C library at once, given up ones included; the rest of its 20 are the host's.
  static constexpr size_t kMostInFlight = 12;

  /// Starts the look-up, or takes one over, when its turn has come. A test's override answers at once, on this
  /// thread.
  explicit NameLookup(const std::string& host, ResolveMode mode = ResolveMode::kAnyFamily);
  /// Gives the look-up up, if it still runs.
  ~NameLookup();
  NameLookup(NameLookup&& other) noexcept;
  NameLookup& operator=(NameLookup&& other) = delete;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  /// Whether the answer is in; else it starts the look-up if its turn has come. Never waits.
  bool isDone();
  /// Whether it still waits for its turn.
  bool isWaiting() const { return request_ == nullptr && !answered_; }
  /// Blocks until the answer is in.
  void wait();
  /// Once isDone().
  const Resolution& answer() const { return answer_; }

 private:
  void start();
  void collect();

  std::string host_;
  ResolveMode mode_;
  LookupRequest* request_ = nullptr;  // from its start until the answer is in
  bool answered_ = false;
  Resolution answer_;
};

/// Blocks for as long as the system's resolver takes.
Resolution resolve(const std::string& host, ResolveMode mode = ResolveMode::kAnyFamily);

/// For tests: answers lookups while it exists; an empty answer leaves the name to the system. The newest one is
/// asked first, on the thread that starts the look-up, which waits for it.
class ResolverOverride {
 public:
  using Lookup = std::function<std::optional<Resolution>(const std::string& host)>;

  explicit ResolverOverride(Lookup lookup);
  ~ResolverOverride();
  ResolverOverride(const ResolverOverride&) = delete;
  ResolverOverride& operator=(const ResolverOverride&) = delete;

 private:
  std::shared_ptr<Lookup> lookup_;
};

}  // namespace platform
