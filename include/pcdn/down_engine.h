// PcdnZukTransSdk: downloads byte ranges of a resource from the edge nodes of a peer-assisted
// delivery network. This header is all that a host needs.
//
//   IDownEngine* engine = orvane_pcdn::CreateDownEngine(context);
//   engine->SetCallbacks(&callbacks);
//   engine->InitDownEngine(&param);
//   uint64_t task = engine->StartTask(url, 0, orvane_pcdn::kOpenRangeEnd, userData);
//   ...                                  // onData, then onComplete or onError
//   engine->UnitDownEngine();
//   orvane_pcdn::DestoryDownEngine(&engine);
//
// Threads. Any thread may call any operation of IDownEngine. Task callbacks come one at a time, on
// one engine thread, under the lock that the operations take: a callback never overlaps an
// operation, and an operation waits for the callback in progress. So keep callbacks short, and do
// not call an operation while holding a lock that your callbacks need. A callback may itself call
// every operation except InitDownEngine and UnitDownEngine.
//
// The process. The engine installs no signal handler, raises no SIGPIPE, and leaves the locale and
// rand() alone. It writes only its log and two small identity files (see HostInitParam::workDir).
// Uninitialise it before the library is unloaded. A process may exit without doing so; callbacks
// then go on until it has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define PCDN_API __attribute__((visibility("default")))
#else
#define PCDN_API
#endif

// What InitDownEngine reads. The reserved bytes are the host's own.
struct HostInitParam {
  uint8_t reserved0[0x14];
  // An orvane_pcdn::NetState; any value above 1 is Wi-Fi. Peers are used on Wi-Fi, and on a mobile
  // network only if the tracker allows it.
  uint32_t netState;
  // Identifies the application to the servers and in their statistics.
  uint32_t appId;
  uint8_t reserved1;
  // Non-zero allows other clients as a source. Edge nodes do not depend on it.
  uint8_t enableP2p;
  uint8_t reserved2[2];
  // In bytes. Only the whole-file engine, which is not exported, reads it.
  uint64_t usableDiskSize;
  // For the log and the identity files; created, with its parents, when missing. Empty selects
  // "pcdn" in the user's cache directory (PCDN_DEFAULT_DIR). The log is moved aside at 4 MiB and its
  // two newest backups are kept: about 12 MiB in all. When the directory cannot be made there is no
  // log, and the identity files go to PCDN_IDENTITY_DIR, by default /sdcard/marlix/tmp/, which is
  // created too: so a Linux host names a directory that it can write.
  char workDir[512];
};

static_assert(offsetof(HostInitParam, netState) == 0x14, "binary interface");
static_assert(offsetof(HostInitParam, appId) == 0x18, "binary interface");
static_assert(offsetof(HostInitParam, enableP2p) == 0x1D, "binary interface");
static_assert(offsetof(HostInitParam, usableDiskSize) == 0x20, "binary interface");
static_assert(offsetof(HostInitParam, workDir) == 0x28, "binary interface");
static_assert(sizeof(HostInitParam) == 0x228, "binary interface");

// Any entry may be null. Texts and data are valid only during the call; `userData` is the pointer
// given to StartTask. A callback must not throw.
struct HostCallbacks {
  // The origin's response headers, as name:'value'&name:'value'. Only a task with an open-ended
  // range asks the origin, and so only such a task has them; their Content-Range:'bytes 0-0/N'
  // gives the resource's size N. A task with a bounded range learns no size for the host.
  void (*onHeaders)(const char* headers, void* userData);
  // One block of at most 32 KiB, at `offset` of the resource. Blocks come in the order in which
  // they were completed, not in offset order; none is dropped while its task runs, and none comes
  // twice.
  void (*onData)(uint64_t taskId, const char* data, uint64_t offset, uint64_t length, void* userData);
  // The task failed and is gone; this is its last callback. The codes are in docs/errors.md.
  void (*onError)(uint64_t taskId, uint32_t errorCode, void* userData);
  // Every byte of the range was delivered and the task is gone; this is its last callback.
  void (*onComplete)(uint64_t taskId, void* userData);
  // Answers the current orvane_pcdn::NetState. Polled about once a second while a task runs. On a
  // mobile network, unless the tracker allows peers there, transfers stop and tasks rest until
  // Wi-Fi is back; as ever, they fail with 0x20003 when no task has had a block for 20 s.
  int (*getNetState)();
  // Called from UnitDownEngine, on its caller's thread and without the engine's lock, with
  // "p2pSharedRatio=N,pcdnSharedRatio=N": the shares of the delivered bytes, in 1/10000, that came
  // from other clients and from edge nodes. `context` is from the latest CreateDownEngine.
  void (*onReport)(const char* report, void* context);
};

namespace orvane_pcdn {

enum NetState { kNetNotReachable = 0, kNetMobile = 1, kNetWifi = 2 };

// StartTask's answer when it refuses a task.
constexpr uint64_t kInvalidTaskId = ~uint64_t{0};
// As the end of a range: up to the resource's last byte.
constexpr uint64_t kOpenRangeEnd = ~uint64_t{0};

// The engine. The order of the operations is part of the binary interface. Only InitDownEngine and
// UnitDownEngine wait for the engine's threads; the others return at once. None throws.
class IDownEngine {
 public:
  // The library owns the object: release it with DestoryDownEngine, never with delete.
  virtual ~IDownEngine() = default;

  // Starts the engine's threads and returns once they run; the login goes on in the background.
  // `param` is copied. On a running engine it changes nothing and answers true.
  // False for a null `param`, for a `workDir` without a terminating NUL, from inside a callback, and
  // when the system refuses a thread; nothing is left running then, and the call can be repeated.
  virtual bool InitDownEngine(const HostInitParam* param) = 0;

  // Does nothing; answers 0.
  virtual uint32_t Reserved2(uint32_t) = 0;

  // Copies the table; may be called at any time. False, with the old table kept, for null.
  virtual bool SetCallbacks(const HostCallbacks* callbacks) = 0;

  // Stops every task without a callback, calls onReport, and waits for the engine's threads to end,
  // which, if the tracker asks, includes a report on its way out; a host name lookup in progress is
  // given up, not waited for. One call undoes any number of InitDownEngine calls. Afterwards no
  // callback, thread or descriptor of the engine's is left, and the engine can be initialised again
  // or the library unloaded. False, doing nothing, from inside a callback.
  virtual bool UnitDownEngine() = 0;

  // Starts downloading bytes `rangeStart` to `rangeEnd`, inclusive, and answers the task's id; ids
  // count from 1. `url` is copied. Its last path segment names the resource in the network, so two
  // URLs that end in the same file name are one resource. kOpenRangeEnd as both ends leaves the
  // range unset, which means the whole resource. To seek, stop the task and start another for the
  // new range.
  // The task ends with one onComplete or one onError, unless it is stopped first. Its callbacks can
  // begin as soon as this call has released the lock, so find your own state through `userData`.
  // Nothing tells the host that the login is through: a task started before waits for it, and for
  // the tracker to switch peers on, and fails with 0x20003 when no task has had a block for 20 s.
  // Answers kInvalidTaskId, and calls nothing back, when the engine is not initialised, `url` is
  // null or empty, `rangeStart` is above `rangeEnd`, or 500 tasks are running.
  virtual uint64_t StartTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd, void* userData) = 0;

  // Once this returns the task gets no further callback, and its `userData` may be freed.
  // True also for an id that is unknown or has ended; false when the engine is not initialised.
  virtual bool StopTask(uint64_t taskId) = 0;

  // StopTask for every task.
  virtual bool StopAllTasks() = 0;

  // Pause holds back callbacks (one that is already on its way still arrives) and starts no further
  // transfers. Resume delivers what was held back, in order, and goes on downloading.
  // False when the engine is not initialised.
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;

  // The share, from 0 to 1, of the bytes delivered since InitDownEngine that came from edge nodes
  // and other clients; 0 before the first byte.
  virtual float GetShareRatio() = 0;

  // Always 0: the engine measures no speed for the host. Takes no lock.
  virtual double GetSpeed() = 0;

  // The engine's own code of the latest task failure since InitDownEngine, which is finer than the
  // code given to onError; 0 when there was none. Takes no lock.
  virtual int GetLastErrorCode() = 0;

  // Has no effect: HostInitParam::enableP2p and the tracker decide.
  virtual void SetEnableP2P(bool enable) = 0;

  // These do nothing.
  virtual void Reserved14(uint32_t) = 0;
  virtual void Reserved15(uint32_t) = 0;
};

// Answers the process's one engine, creating it on the first call, and counts the caller as a
// holder; null only when memory is exhausted. `context` replaces the one given to onReport.
// Call this and DestoryDownEngine from one thread at a time.
PCDN_API IDownEngine* CreateDownEngine(void* context);

// Counts one holder less. For the last one it uninitialises the engine if it still runs, and deletes
// it: no other thread may be using it. `engine` is neither read nor cleared. The last holder cannot
// let go from inside a callback; there the call does nothing.
PCDN_API void DestoryDownEngine(IDownEngine** engine);

// Does nothing.
PCDN_API void NotifyBackGroundSwitch(bool isBackground);

}  // namespace orvane_pcdn
