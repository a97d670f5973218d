// The host's view of the whole-file engine, which brings a complete file to a path and resumes what was interrupted.
// The library does not export it: a host links it in.
//
//   orvane::IDownEngine* engine = kelt_pcdn::main_access::createApkEngine();
//   engine->Init(&param, &callback);
//   uint64_t task = engine->StartTask(url, "/data/app.apk", /*resume=*/true);
//   ...                                  // onFileSize, onProgress, then onComplete or onError
//   engine->Uninit();
//   kelt_pcdn::main_access::destroyApkEngine();
//
// It shares the core, the engine lock and the rules for threads with the exported engine (pcdn/down_engine.h): any
// thread may call any operation, callbacks never overlap operations, and a callback may call all but Init and Uninit.
//
// A file above 128 KiB is fetched only once its verification list is there, and that needs an "http" address in the
// setting PCDN_VERIFY_BASE_URL. What a resumed task found on disk is checked against the list too, before the file gets
// its name. A list that could not be fetched is asked for again while the task waits, 1 s after the failure and then
// after pauses that double up to 30 s, and at once by the next StartTask of the file. Meanwhile its inner task receives
// nothing, so the task ends with kErrorTimeout once the core's data time-out runs out: 20 s, configuration key 145.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

inline constexpr uint64_t kInvalidTaskId = UINT64_MAX;

// The codes of onError that this engine raises itself. A file error is 0x50000 with errno in the low 16 bits.
inline constexpr uint32_t kErrorCannotStart = 0x10064;
inline constexpr uint32_t kErrorTimeout = 0x20003;      // Also: no new piece was stored for 30 s.
inline constexpr uint32_t kErrorFileChanged = 0x217D9;  // The file has another size than it had.

// What Init reads. The reserved bytes are the host's own.
struct InitParam {
  uint8_t reserved0[20];
  uint32_t netState;  // 0 not reachable, 1 mobile, else Wi-Fi.
  uint32_t appId;
  uint8_t reserved1;
  uint8_t enableP2p;
  char workDir[256];  // For the log and the identity files. Empty selects the default.
};

static_assert(offsetof(InitParam, netState) == 20 && offsetof(InitParam, appId) == 24, "binary interface");
static_assert(offsetof(InitParam, enableP2p) == 29 && offsetof(InitParam, workDir) == 30, "binary interface");

// Implemented and owned by the host. It is called on the engine's threads, and not after Uninit.
class IDownEngineCallBack {
 public:
  virtual ~IDownEngineCallBack() = default;

  virtual void onFileSize(uint64_t taskId, uint64_t fileSize) = 0;
  // About once a second. `total` is the file size too; all three are 0 while that is unknown.
  virtual void onProgress(uint64_t taskId, uint64_t total, uint64_t downloaded, uint64_t fileSize) = 0;
  // The task is gone, unless peers were at fault: then it keeps its id, and waits for StartTask or its time-out.
  // Either way a start with `resume` goes on from what is stored.
  virtual void onError(uint64_t taskId, uint32_t code) = 0;
  // The whole file is at its path, its data on the disk, and the task is gone. The name is on the disk too, unless
  // the directory's sync failed: that is logged at WARN, and a power loss may then still take the name away.
  virtual void onComplete(uint64_t taskId) = 0;
  // As InitParam::netState. Polled about once a second while a task runs.
  virtual int getNetState() = 0;
};

class IDownEngine {
 public:
  virtual ~IDownEngine() = default;

  // Starts the core unless an engine has. False, leaving nothing running, when that or the engine's own thread
  // fails; false also without a record, and from a callback.
  virtual bool Init(const InitParam* param, IDownEngineCallBack* callback) = 0;
  // Drops all tasks and stops the core, for every engine. False, doing nothing, from a callback.
  virtual bool Uninit() = 0;

  // Deletes what is at `savePath`; the new file appears there only when it is whole. Until then it is
  // "<savePath>.aettd", with "<savePath>.idx.aetdi" beside it, and `resume` goes on from such a pair.
  // A URL that is being fetched answers its task's id. kInvalidTaskId before Init, and for a path that leads to a file
  // of another task, however it is written.
  virtual uint64_t StartTask(const char* url, const char* savePath, bool resume) = 0;
  // These two reach paused tasks too, and leave the temporary files, also of a task whose file was being flushed to
  // the disk. False before Init.
  virtual bool StopTask(uint64_t taskId) = 0;
  virtual bool StopAllTasks() = 0;
  // Stops all tasks and remembers them. Resume starts them again, each under a new id.
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;

  // Bytes per second, over all tasks. Like GetLastErrorCode, it never waits for a callback.
  virtual double GetSpeed() = 0;
  // The core's own code for the latest failure, before it was mapped for onError. Both are 0 after Uninit.
  virtual int GetLastErrorCode() = 0;
  // False for a task that is not running, and, with 0 of 1 bytes, while the size is unknown. Any pointer may be null.
  virtual bool GetTaskInfo(uint64_t taskId, uint64_t* downloaded, uint64_t* total, uint64_t* fileSize) = 0;
  virtual void SetEnableP2P(bool enable) = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
};

}  // namespace orvane

namespace kelt_pcdn::main_access {

// The process's one whole-file engine, made by the first call. Calls are not counted.
orvane::IDownEngine* createApkEngine();
// Uninitialises it if need be, and deletes it. Does nothing from a callback.
void destroyApkEngine();
inline void notifyApkEngineBackground() {}

}  // namespace kelt_pcdn::main_access
