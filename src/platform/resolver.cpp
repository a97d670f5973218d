#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include <array>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process_wide.h"

#ifdef PCDN_LOOKUP_IN_LIBANL
#include <dlfcn.h>
#include <gnu/lib-names.h>
#endif

namespace platform {

// The C library reads the name and the hints, and writes the answer, until it lets go of the request. That may be
// after the NameLookup is gone, and after this library is unloaded: so the request is a heap block of its own that
// points at nothing else of ours, and no notice of the end calls into our code.
struct LookupRequest {
  gaicb control{};
  addrinfo hints{};
  std::string host;
};

namespace {

constexpr uint32_t kLetGoPauseMs = 1;

std::mutex overrides_lock;
ProcessWide<std::vector<std::shared_ptr<ResolverOverride::Lookup>>> overrides;

std::optional<Resolution> askOverrides(const std::string& host) {
  std::unique_lock lock(overrides_lock);
  const auto newestLast = overrides.value;
  lock.unlock();  // A test's lookup may block on purpose.

  for (auto lookup = newestLast.rbegin(); lookup != newestLast.rend(); ++lookup) {
    if (auto answer = (**lookup)(host)) return answer;
  }
  return std::nullopt;
}

addrinfo hintsFor(ResolveMode mode) {
  return {.ai_flags = mode == ResolveMode::kConfiguredFamilies ? AI_ADDRCONFIG | AI_V4MAPPED : 0,
          .ai_family = mode == ResolveMode::kIpv4Only ? AF_INET : AF_UNSPEC,
          .ai_socktype = SOCK_STREAM,
          .ai_protocol = IPPROTO_TCP};
}

// Once the answer is written, the request leaves the C library's queue under the queue's lock, which a cancel takes
// too; and a request that has begun cannot be cancelled. So a cancel that finds it gone proves that the library has
// let go of it, and that its answer is ours to read.
bool isLetGo(LookupRequest& request) {
  return gai_error(&request.control) != EAI_INPROGRESS && gai_cancel(&request.control) == EAI_ALLDONE;
}

void release(LookupRequest* request) {
  if (request->control.ar_result != nullptr) freeaddrinfo(request->control.ar_result);
  delete request;
}

// Requests given up while running, each freed once the C library lets go of it. One that still runs when this
// library is unloaded is left to end by itself: a few hundred bytes that nothing frees.
class GivenUp {
 public:
  GivenUp() = default;
  GivenUp(const GivenUp&) = delete;
  GivenUp& operator=(const GivenUp&) = delete;
  ~GivenUp() { sweep(); }

  void add(LookupRequest* request) {
    const std::lock_guard lock(lock_);
    requests_.push_back(request);
  }

  void sweep() {
    const std::lock_guard lock(lock_);
    std::erase_if(requests_, [](LookupRequest* request) {
      if (!isLetGo(*request)) return false;
      release(request);
      return true;
    });
  }

 private:
  std::mutex lock_;
  std::vector<LookupRequest*> requests_;
};

ProcessWide<GivenUp> given_up;

void giveUp(LookupRequest* request) {
  if (gai_cancel(&request->control) == EAI_NOTCANCELED) {
    given_up.value.add(request);  // running
  } else {
    release(request);  // cancelled before it began, or let go of
  }
}

Resolution failure(int error) {
  return {.status = error == EAI_AGAIN ? Resolution::Status::kTryAgain : Resolution::Status::kFailed,
          .error = error,
          .errorText = gai_strerror(error)};
}

Resolution resolutionOf(const addrinfo* first) {
  Resolution resolution;
  for (const addrinfo* record = first; record != nullptr; record = record->ai_next) {
    if (record->ai_family == AF_INET) {
      const auto& address = *reinterpret_cast<const sockaddr_in*>(record->ai_addr);
      resolution.addresses.push_back(mapIpv4(le32toh(address.sin_addr.s_addr)));
    } else if (record->ai_family == AF_INET6) {
      const auto& address = *reinterpret_cast<const sockaddr_in6*>(record->ai_addr);
      std::memcpy(resolution.addresses.emplace_back().data(), &address.sin6_addr, sizeof(IpBytes));
      resolution.scopeId = address.sin6_scope_id;
    }
  }
  return resolution;
}

#ifdef PCDN_THREAD_SANITIZER
Resolution lookUpHere(const std::string& host, ResolveMode mode) {
  const addrinfo hints = hintsFor(mode);
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &first)) return failure(error);
  Resolution resolution = resolutionOf(first);
  freeaddrinfo(first);
  return resolution;
}
#endif

// A thread takes the name of the thread that starts it. The C library starts its own inside getaddrinfo_a(), and
// they may run long after we are gone: named after us, they would look like threads that we left behind.
class UnderProcessName {
 public:
  UnderProcessName() {
    std::string process;
    if (readWholeFile("/proc/self/comm", process) != 0) return;
    if (pthread_getname_np(pthread_self(), own_.data(), own_.size()) != 0) return;
    if (process.ends_with('\n')) process.pop_back();
    renamed_ = pthread_setname_np(pthread_self(), process.c_str()) == 0;
  }
  ~UnderProcessName() {
    if (renamed_) pthread_setname_np(pthread_self(), own_.data());
  }
  UnderProcessName(const UnderProcessName&) = delete;
  UnderProcessName& operator=(const UnderProcessName&) = delete;

 private:
  std::array<char, 16> own_{};  // the system's limit, with the final zero
  bool renamed_ = false;
};

#ifdef PCDN_LOOKUP_IN_LIBANL
// Before glibc 2.34 the look-ups run in libanl, which would be unloaded with this library under a look-up that
// still runs.
void keepLookupsLoaded() {
  static const bool kept = dlopen(LIBANL_SO, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  (void)kept;
}
#else
void keepLookupsLoaded() {}
#endif

}  // namespace

NameLookup::NameLookup(const std::string& host, ResolveMode mode) {
  if (auto answer = askOverrides(host)) {
    answer_ = std::move(*answer);
    return;
  }
#ifdef PCDN_THREAD_SANITIZER
  answer_ = lookUpHere(host, mode);
#else
  start(host, mode);
#endif
}

void NameLookup::start(const std::string& host, ResolveMode mode) {
  keepLookupsLoaded();
  given_up.value.sweep();

  auto* request = new LookupRequest{.hints = hintsFor(mode), .host = host};
  request->control.ar_name = request->host.c_str();
  request->control.ar_request = &request->hints;
  gaicb* list[] = {&request->control};
  sigevent silent{};
  silent.sigev_notify = SIGEV_NONE;  // The end is polled for.
  const int error = [&] {
    const UnderProcessName unnamed;
    return getaddrinfo_a(GAI_NOWAIT, list, 1, &silent);
  }();
  // Out of memory for its own records, the library may still have queued the request.
  if (error != 0 && gai_cancel(&request->control) != EAI_NOTCANCELED) {
    answer_ = failure(error);
    release(request);
    return;
  }
  request_ = request;
}

NameLookup::~NameLookup() {
  if (request_ != nullptr) giveUp(request_);
}

NameLookup::NameLookup(NameLookup&& other) noexcept
    : request_(std::exchange(other.request_, nullptr)), answer_(std::move(other.answer_)) {}

bool NameLookup::isDone() {
  if (request_ != nullptr && isLetGo(*request_)) collect();
  return request_ == nullptr;
}

void NameLookup::wait() {
  while (!isDone()) {
    const gaicb* list[] = {&request_->control};
    if (gai_error(&request_->control) == EAI_INPROGRESS) {
      gai_suspend(list, 1, nullptr);
    } else {
      sleepMs(kLetGoPauseMs);  // Answered, and about to be let go of.
    }
  }
}

void NameLookup::collect() {
  const int error = gai_error(&request_->control);
  answer_ = error != 0 ? failure(error) : resolutionOf(request_->control.ar_result);
  release(std::exchange(request_, nullptr));
}

Resolution resolve(const std::string& host, ResolveMode mode) {
  NameLookup lookup(host, mode);
  lookup.wait();
  return lookup.answer();
}

ResolverOverride::ResolverOverride(Lookup lookup) : lookup_(std::make_shared<Lookup>(std::move(lookup))) {
  const std::lock_guard lock(overrides_lock);
  overrides.value.push_back(lookup_);
}

ResolverOverride::~ResolverOverride() {
  const std::lock_guard lock(overrides_lock);
  std::erase(overrides.value, lookup_);
}

}  // namespace platform
