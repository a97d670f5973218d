#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/critical_section.h"
#include "base/task_scope.h"
#include "engine/state/server_config.h"
#include "platform/file.h"
#include "resbuffer/p2p/p2p_res_info.h"
#include "resbuffer/p2p/p2p_res_window.h"
#include "resbuffer/p2p/res_buffer_callback.h"
#include "resbuffer/res_buffer_result.h"

namespace kelt_pcdn::main_access {

enum class ResBufferType : uint32_t {
  kKept = 0,   ///< No disk limit applies, and the file outlives the buffer.
  kCache = 1,  ///< Within the disk limits; the file goes with the buffer.
};

/// The disk space that the windows of one manager share. Windows without a limit may overdraw it.
struct CacheBudget {
  uint64_t size = 0;
  uint64_t used = 0;

  uint64_t free() const { return used < size ? size - used : 0; }
};

/// Keeps a window of one resource in a file. It is created for a range, activated with the resource's size and given
/// its window by SetRealWriteRangeStart; from then on it takes requests. A step that fails changes nothing, and may be
/// tried again.
///
/// The manager makes every call with its lock held, and destroys the buffer on "pcdn_resbuffer". The requests run on
/// that thread, without the lock while they use the disk or report.
class P2PResBuffer final {
 public:
  /// What the manager lends to each of its buffers.
  struct Context {
    IResBufferCallback& callback;
    const ServerConfig& config;
    CacheBudget& budget;
    CriticalSection& lock;
    const std::shared_ptr<common::WorkThread>& workThread;
  };

  /// For a length in KiB: take it from the configuration.
  static constexpr uint32_t kConfiguredLength = UINT32_MAX;

  /// Deletes what an earlier buffer left at `dataPath`.
  P2PResBuffer(const Context& context, std::shared_ptr<P2PResInfo> resInfo, std::string dataPath, ByteSpan range,
               ResBufferType type);
  P2PResBuffer(const P2PResBuffer&) = delete;
  P2PResBuffer& operator=(const P2PResBuffer&) = delete;
  ~P2PResBuffer();

  // Repeating a step that has succeeded leaves the window and its data as they are.
  ResBufferResult activate(uint64_t fileSize);
  /// Takes the window out of the budget. ByteSpan::kOpen starts it with the range.
  ResBufferResult SetRealWriteRangeStart(uint64_t start);
  /// Lengthens the window towards `configKb`, if the budget allows.
  void updateConfigCacheSize(uint32_t configKb);
  static ResBufferResult createdResult();
  void deleteDataFile() const;
  void setExtraValue(uint32_t value) { extra_value_ = value; }

  bool activated() const { return activated_; }
  bool inited() const { return inited_; }
  const ServerConfig& config() const { return config_; }
  const P2PResInfo& resInfo() const { return *res_info_; }
  const P2PResWindow& window() const { return window_; }
  uint64_t rangeEnd() const { return range_.end; }
  uint64_t getBufSize() const { return range_.end == ByteSpan::kOpen ? 0 : range_.length(); }
  uint32_t pieceSize() const;
  uint64_t writtenBytes() const { return written_bytes_; }
  uint64_t extraValue() const { return extra_value_; }
  bool isWriteOffsetValid(uint64_t offset) const;

  // Requests, for an inited buffer. The bytes must lie inside the window.
  void postWrite(std::string_view data, uint64_t offset, uint64_t taskId, uint32_t extra);
  void postRead(uint64_t offset, uint32_t length, uint64_t taskId);
  void postFileCheck(uint64_t taskId);
  /// Drops those that are still queued, without a word.
  void removeTasks(const std::set<uint64_t>& ids);
  /// Reports every queued request as dropped, and takes no more. On "pcdn_resbuffer".
  void cancelAllRequests();

  size_t writeQueueSize() const { return write_queue_.size(); }
  size_t readQueueSize() const { return read_queue_.size(); }

 private:
  struct WriteReq {
    std::string data;
    uint64_t offset = 0;
    uint32_t extra = 0;
  };
  /// What is still to be read.
  struct ReadReq {
    uint64_t offset = 0;
    uint32_t length = 0;
  };
  struct FileCheckReq {};
  struct BaseIOReq {
    uint64_t taskId = 0;
    std::variant<WriteReq, ReadReq, FileCheckReq> work;
  };
  using Queue = std::deque<BaseIOReq>;
  enum class Outcome { kAnswered, kWouldBlock };

  ResBufferResult checkRange(uint64_t fileSize);
  uint64_t ratioLength() const;
  uint64_t configLength(uint32_t configKb) const;
  uint64_t wantedLength(uint32_t configKb) const;
  bool checkDiskRemainEnough(uint32_t configKb) const;
  ResBufferResult openDataFile();
  void onWindowPlaced(const char* step, uint64_t growth);

  void onIoRequest(Queue& queue, BaseIOReq request);
  void handleIoEvent(Queue& queue);
  void park(Queue& queue, BaseIOReq request);
  Outcome handleWriteReq(uint64_t taskId, const WriteReq& request);
  Outcome handleReadReq(uint64_t taskId, ReadReq& request);
  Outcome handleFileCheckReq(uint64_t taskId);
  void reportDropped(const BaseIOReq& request);
  ResBufferResult PutData(std::string_view data, uint64_t offset) const;
  ResBufferResult GetData(std::span<char> buffer, uint64_t offset) const;

  IResBufferCallback& callback_;
  const ServerConfig& config_;
  CacheBudget& budget_;
  CriticalSection& lock_;
  const std::shared_ptr<P2PResInfo> res_info_;
  const std::string data_path_;
  const ResBufferType type_;

  ByteSpan range_;
  bool activated_ = false;
  bool inited_ = false;
  // The file begins at the window's start. Neither changes once inited, so both are used without the lock.
  P2PResWindow window_;
  platform::File file_;
  uint64_t written_bytes_ = 0;
  uint64_t extra_value_ = UINT32_MAX;

  Queue write_queue_;  // With the file checks, which must follow the writes before them.
  Queue read_queue_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
