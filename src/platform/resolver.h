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
class NameLookup {
 public:
  /// Not under ThreadSanitizer, which cannot follow threads that the C library starts for itself: there a look-up
  /// runs to its end on the thread that starts it.
#ifdef PCDN_THREAD_SANITIZER
  static constexpr bool kRunsApart = false;
#else
  static constexpr bool kRunsApart = true;
#endif

  /// Starts the look-up. A test's override answers at once, on this thread.
  explicit NameLookup(const std::string& host, ResolveMode mode = ResolveMode::kAnyFamily);
  /// Gives the look-up up, if it still runs.
  ~NameLookup();
  NameLookup(NameLookup&& other) noexcept;
  NameLookup& operator=(NameLookup&& other) = delete;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  /// Whether the answer is in. Never waits.
  bool isDone();
  /// Blocks until the answer is in.
  void wait();
  /// Once isDone().
  const Resolution& answer() const { return answer_; }

 private:
  void start(const std::string& host, ResolveMode mode);
  void collect();

  LookupRequest* request_ = nullptr;  // until the answer is in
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
