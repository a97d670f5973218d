#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/file.h"
#include "platform/process_wide.h"

#ifdef PCDN_LOOKUP_IN_LIBANL
#include <dlfcn.h>
#include <gnu/lib-names.h>
#endif

namespace platform {

// The C library reads the name and the hints, and writes the answer, until it lets go of the request. That may be
// after the NameLookup is gone, after this library is unloaded, and after another copy of it took the request over:
// so the request is a block of the C library's heap with a layout of its own that points at nothing of ours, and no
// notice of the end calls into our code.
struct LookupRequest {
  static constexpr size_t kHostBytes = 256;  // a name in the domain system has at most 253 characters

  gaicb control;
  addrinfo hints;
  int32_t mode;
  char host[kHostBytes];
};

namespace {

constexpr uint32_t kLetGoPauseMs = 1;
constexpr uint32_t kTurnPauseMs = 20;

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
  std::free(request);
}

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

// Hands the request to the C library; null, with the library's error, when it refused.
LookupRequest* begin(const std::string& host, ResolveMode mode, int& error) {
  if (host.size() >= LookupRequest::kHostBytes) {
    error = EAI_NONAME;
    return nullptr;
  }
  auto* request = static_cast<LookupRequest*>(std::calloc(1, sizeof(LookupRequest)));
  if (request == nullptr) {
    error = EAI_MEMORY;
    return nullptr;
  }
  request->hints = hintsFor(mode);
  request->mode = static_cast<int32_t>(mode);
  host.copy(request->host, host.size());
  request->control.ar_name = request->host;
  request->control.ar_request = &request->hints;
  gaicb* list[] = {&request->control};
  sigevent silent{};
  silent.sigev_notify = SIGEV_NONE;  // The end is polled for.
  keepLookupsLoaded();
  error = [&] {
    const UnderProcessName unnamed;
    return getaddrinfo_a(GAI_NOWAIT, list, 1, &silent);
  }();
  // Out of memory for its own records, the library may still have queued the request.
  if (error == 0 || gai_cancel(&request->control) == EAI_NOTCANCELED) return request;
  release(request);
  return nullptr;
}

// The look-ups of the process in the C library: those that run for a NameLookup, and those given up, until the
// library lets go of them. It outlives every copy of this library, whose look-ups run on after it is unloaded, and
// the next copy finds it: it lives in a page of its own that the process's map of its memory names, and any copy
// frees what another one gave up. A child process inherits a copy of the page but none of the C library's threads:
// the table belongs to the process that took it last, and a new process starts it afresh.
//
// Two copies of the library that make their first look-up at the same instant may each make a page, and then count
// apart.
class InFlight {
 public:
  // Never destroyed: it is this copy's view of the page.
  static InFlight& instance();

  // The look-up of the name, taken over from one given up or started now; null when none may start yet, or with
  // `error` set when the C library refused it.
  LookupRequest* claim(const std::string& host, ResolveMode mode, int& error) {
    const Hold hold(*this);
    sweep();
    for (Slot& slot : slots_) {
      if (slot.request != nullptr && slot.held == 0 && slot.request->mode == static_cast<int32_t>(mode) &&
          host == slot.request->host) {
        slot.held = 1;
        return slot.request;
      }
    }
    const auto free =
        std::find_if(std::begin(slots_), std::end(slots_), [](const Slot& slot) { return !slot.request; });
    if (free == std::end(slots_)) return nullptr;
    LookupRequest* request = begin(host, mode, error);
    if (request != nullptr) *free = {.request = request, .held = 1};
    return request;
  }

  // Once its answer is read.
  void letGo(const LookupRequest* request) {
    const Hold hold(*this);
    if (Slot* slot = slotOf(request)) *slot = {};
  }

  void giveUp(LookupRequest* request) {
    const Hold hold(*this);
    Slot* slot = slotOf(request);
    if (!isLetGo(*request)) {
      if (slot != nullptr) slot->held = 0;  // Its thread runs on, and the next look-up of the name may take it.
      return;
    }
    if (slot != nullptr) *slot = {};
    release(request);
  }

 private:
  static constexpr uint32_t kLayout = 0x70c40000U + sizeof(LookupRequest) + NameLookup::kMostInFlight;

  struct Slot {
    LookupRequest* request;
    uint32_t held;  // by a NameLookup of some copy; else given up
  };

  // A lock that works in a page of any copy's making, and that a forked child can take although the parent held it.
  class Hold {
   public:
    explicit Hold(InFlight& table);
    ~Hold() { std::atomic_ref(table_.holder_).store(0, std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    InFlight& table_;
  };

  void sweep() {
    for (Slot& slot : slots_) {
      if (slot.request == nullptr || slot.held != 0 || !isLetGo(*slot.request)) continue;
      release(slot.request);
      slot = {};
    }
  }

  Slot* slotOf(const LookupRequest* request) {
    const auto found =
        std::find_if(std::begin(slots_), std::end(slots_), [&](const Slot& slot) { return slot.request == request; });
    return found == std::end(slots_) ? nullptr : found;
  }

  // All zero in a fresh page.
  uint32_t layout_;
  int32_t holder_;   // the process whose thread holds the table, or 0
  int32_t process_;  // whose look-ups the slots hold
  Slot slots_[NameLookup::kMostInFlight];
};

InFlight::Hold::Hold(InFlight& table) : table_(table) {
  const int32_t self = getpid();
  std::atomic_ref holder(table.holder_);
  for (int32_t expected = 0; !holder.compare_exchange_weak(expected, self, std::memory_order_acquire); expected = 0) {
    // Held by the process that this one was forked from, whose threads are not here.
    if (expected != 0 && expected != self && holder.compare_exchange_strong(expected, self)) break;
    sched_yield();
  }
  if (table.process_ != self) {
    for (Slot& slot : table.slots_) slot = {};  // not ours, and never to end here
    table.process_ = self;
  }
}

constexpr char kTableName[] = "pcdn-name-lookups";

// The page that an earlier copy made, or a new one; failing both, a table of this copy's own.
InFlight& InFlight::instance() {
  static InFlight* const table = [] {
    static_assert(sizeof(InFlight) <= 4096);
    const std::string mark = std::string("/memfd:") + kTableName + " (deleted)";
    std::string map;
    if (readWholeFile("/proc/self/maps", map) == 0) {
      for (size_t line = 0; line < map.size();) {
        const size_t end = std::min(map.find('\n', line), map.size());
        const std::string_view text(map.data() + line, end - line);
        line = end + 1;
        if (!text.ends_with(mark) || text.find(" rw-p ") == std::string_view::npos) continue;
        uintptr_t start = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), start, 16).ec != std::errc()) continue;
        auto* found = reinterpret_cast<InFlight*>(start);  // NOLINT(performance-no-int-to-ptr): the page's address
        if (std::atomic_ref(found->layout_).load() == kLayout) return found;
      }
    }
    void* page = MAP_FAILED;
    const auto bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (const Descriptor file(memfd_create(kTableName, MFD_CLOEXEC));
        file.valid() && ftruncate(file.handle(), static_cast<off_t>(bytes)) == 0) {
      page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.handle(), 0);
    }
    static InFlight own{};
    auto* made = page == MAP_FAILED ? &own : static_cast<InFlight*>(page);
    std::atomic_ref(made->layout_).store(kLayout);
    return made;
  }();
  return *table;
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

}  // namespace

NameLookup::NameLookup(const std::string& host, ResolveMode mode) : host_(host), mode_(mode) {
  if (auto answer = askOverrides(host)) {
    answer_ = std::move(*answer);
    answered_ = true;
    return;
  }
#ifdef PCDN_THREAD_SANITIZER
  answer_ = lookUpHere(host, mode);
  answered_ = true;
#else
  start();
#endif
}

void NameLookup::start() {
  int error = 0;
  request_ = InFlight::instance().claim(host_, mode_, error);
  if (error == 0) return;
  answer_ = failure(error);
  answered_ = true;
}

NameLookup::~NameLookup() {
  if (request_ != nullptr) InFlight::instance().giveUp(request_);
}

NameLookup::NameLookup(NameLookup&& other) noexcept
    : host_(std::move(other.host_)),
      mode_(other.mode_),
      request_(std::exchange(other.request_, nullptr)),
      answered_(std::exchange(other.answered_, true)),
      answer_(std::move(other.answer_)) {}

bool NameLookup::isDone() {
  if (isWaiting()) start();
  if (request_ != nullptr && isLetGo(*request_)) collect();
  return answered_;
}

void NameLookup::wait() {
  while (!isDone()) {
    if (request_ == nullptr) {
      sleepMs(kTurnPauseMs);
      continue;
    }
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
  answered_ = true;
  InFlight::instance().letGo(request_);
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
