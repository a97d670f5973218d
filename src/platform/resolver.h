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

/// Blocks for as long as the system's resolver takes.
Resolution resolve(const std::string& host, ResolveMode mode = ResolveMode::kAnyFamily);

/// For tests: answers lookups while it exists; an empty answer leaves the name to the system. The newest one is
/// asked first, on the thread that looks up.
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
