#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "base/task_scope.h"
#include "protocol/messages/resource_records.h"
#include "resbuffer/p2p/p2p_res_buffer.h"
#include "resbuffer/p2p/res_buffer_error.h"

namespace kelt_pcdn::main_access {

class DataVerify;

/// What a peer-side buffer is created for.
struct ResBufSpec {
  std::string resid;
  std::string url;
  std::string path;  ///< Of the data file, without its suffix.
  ByteSpan range{0, ByteSpan::kOpen};
  ResBufferType type = ResBufferType::kCache;
  bool reportCreated = false;  ///< Answer ResBufferError::kCreated, marked fatal, in place of success.
};

/// Owns the peer-side buffers, shares one disk budget among them, and runs their input and output on its thread
/// "pcdn_resbuffer". A buffer's road: createResBuf, activateResBuffer, setResBufferOffset, requests, destroyResBuf.
///
/// Any thread may call. Callbacks run on "pcdn_resbuffer" under the manager's lock: they may call the manager, but must
/// neither destroy it nor wait for a thread that needs it. From its first buffer on it uses the engine core's
/// configuration and counters, so it must be destroyed before the core.
class ResBufferMgr final : private IResBufferCallback {
 public:
  using ReadCallback = std::function<void(uint64_t taskId, std::string_view data, IoCode code)>;
  using WriteCallback = std::function<void(uint64_t taskId, uint64_t remaining, IoCode code)>;
  using CheckCallback = std::function<void(uint64_t taskId, bool complete, IoCode code)>;

  static constexpr uint64_t kMaxCacheSize = uint64_t{16} << 30;

  // In place of a request's id. Its callback is then never called.
  static constexpr uint64_t kNoBuffer = UINT64_MAX;           ///< Unknown, not set up, or none has the bytes.
  static constexpr uint64_t kOutsideWindow = UINT64_MAX - 1;  ///< The window does not take these bytes.
  static constexpr uint64_t kVerifyFailed = UINT64_MAX - 2;

  explicit ResBufferMgr(uint64_t cacheSize);
  /// Requests that are still queued are never answered.
  ~ResBufferMgr() override;

  /// `resbufId` names the buffer in later calls. It is also set when the path has a buffer already.
  ResBufferResult createResBuf(const ResBufSpec& spec, std::string& resbufId);
  ResBufferResult activateResBuffer(const std::string& resbufId, uint64_t fileSize);
  /// Places the buffer's window at `offset`; ByteSpan::kOpen places it at the start of the range.
  ResBufferResult setResBufferOffset(const std::string& resbufId, uint64_t offset);
  void setResBufferExtraValue(const std::string& resbufId, uint32_t value);
  /// Posted. A buffer whose missing pieces reach as far as ConfigKey::kResBufferKeepKiB stays.
  void destroyResBuf(const std::string& resbufId);
  /// Posted. Lengthens every shorter window, where its range and the budget allow.
  void setResbufConfigCacheSize(uint32_t sizeKb);

  /// Copies the bytes. Unless the window covers the whole range, they must begin with it or with a piece. Whole pieces
  /// are checked against `verifier`, which may be null.
  uint64_t writeData(const std::string& resbufId, std::string_view data, uint64_t offset, uint32_t extra,
                     const DataVerify* verifier, WriteCallback callback);
  /// From the one window that has all the bytes, in chunks of 256 KiB.
  uint64_t readData(const std::string& resid, uint64_t offset, uint32_t length, ReadCallback callback);
  /// Answers after the writes before it.
  uint64_t checkFileComplete(const std::string& resbufId, CheckCallback callback);
  /// Their callbacks are not called again.
  void cancelTasks(const std::set<uint64_t>& ids);

  std::shared_ptr<P2PResInfo> getOrCreateResInfo(const std::string& resid, const std::string& url);
  bool hasResInfo(const std::string& resid) const;
  uint64_t getResTotalSize(const std::string& resid) const;
  bool isDataAvailable(const std::string& resid, uint64_t start, uint64_t end) const;

  // For an unknown buffer these answer false, an empty text, or all ones.
  bool isInited(const std::string& resbufId) const;
  bool isInitFileSize(const std::string& resbufId) const;
  bool isComplete(const std::string& resbufId) const;
  std::string getResUrl(const std::string& resbufId) const;
  uint32_t GetPieceSize(const std::string& resbufId) const;
  uint64_t GetBufSize(const std::string& resbufId) const;
  uint64_t getDownloadedSize(const std::string& resbufId) const;

  uint64_t getFreeCacheSize() const;
  size_t getPendingWriteCount() const;
  size_t getPendingReadCount() const;

  // These append a record for each window that is worth telling of, and answer the list's size.
  size_t collectResBufStats(std::vector<vex_vp2p::p2p::P2pResRecord>& records) const;
  size_t collectResBufRanges(std::vector<vex_vp2p::p2p::P2pPeerRecord>& records) const;

 private:
  // Shared, because a callback may cancel its own request.
  template <typename Callback>
  using Pending = std::map<uint64_t, std::shared_ptr<Callback>>;

  void readCallback(uint64_t taskId, std::string_view data, IoCode code) override;
  void writeCallback(uint64_t taskId, uint64_t remaining, IoCode code) override;
  void checkCompleteCallback(uint64_t taskId, bool complete, IoCode code) override;

  P2PResBuffer* find(const std::string& resbufId) const;
  /// The id of a buffer whose file has this one's path, however it is written.
  const std::string* findSameFile(const std::string& resbufId) const;
  void onDestroyResBuf(const std::string& resbufId);
  void onConfigCacheSize(uint32_t sizeKb);

  template <typename Callback>
  uint64_t fileCallback(Pending<Callback>& pending, Callback callback);
  template <typename Callback, typename Value>
  void deliver(const char* name, Pending<Callback>& pending, uint64_t taskId, Value value, IoCode code);

  mutable CriticalSection lock_;
  const std::shared_ptr<common::WorkThread> work_thread_;
  bool has_thread_;
  CacheBudget budget_;
  std::map<std::string, std::shared_ptr<P2PResInfo>> res_infos_;  // Never forgotten: a changed size must show.
  std::map<std::string, std::unique_ptr<P2PResBuffer>> buffers_;
  uint64_t request_seq_ = 0;
  Pending<ReadCallback> read_callbacks_;
  Pending<WriteCallback> write_callbacks_;
  Pending<CheckCallback> check_callbacks_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
