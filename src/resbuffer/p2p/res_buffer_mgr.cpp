/*
 * Owns the peer-side buffers, keyed by the path of their temporary file, together with the
 * resources they share and the callbacks of requests under way. A buffer is created, then
 * activated with the file size, and takes reads, writes and checks once it is inited. Such a
 * request files its callback under a new number and is queued in the buffer; the outcome comes
 * back through deliver(), which looks the number up. One lock guards all this, and nested calls
 * take it again, so it must admit its own thread twice. Destroying buffers and growing windows is
 * posted to the worker thread.
 */
#include "resbuffer/p2p/res_buffer_mgr.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log.h"
#include "engine/api/trans_mod.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "resbuffer/res_files.h"
#include "task/data_verify.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// Free disk space matters only to kCache buffers, and only while the setting is on. The threshold
// is in MiB: 500 stands for 524288000 bytes.
ResBufferResult checkDevice(const TransMgr& core, ResBufferType type) {
  if (!core.getConfigMgr().CheckDeviceCondition()) {
    LOG_ERROR("[ResBufferMgr] p2p close");
    return fatalResult(ResBufferError::kP2pClosed, "p2p close");
  }
  const ServerConfig& config = core.getServerConfig();
  if (type == ResBufferType::kCache && config.isOn(ConfigKey::kResBufferNeedsFreeDisk) &&
      core.getSdkInfo().getUsableDiskSize() < config.GetConfig(ConfigKey::kResBufferFreeDiskMiB) * kMiB) {
    LOG_ERROR("[ResBufferMgr] disk free size not support");
    return fatalResult(ResBufferError::kDiskTooFull, "threshold not reach");
  }
  return {};
}

// A failure is counted in the global statistics and handed on as a file error made from the code
// of makeDirectories().
ResBufferResult makeDirectoryFor(const std::string& path) {
  const std::string directory = directoryOf(path);
  const int error = makeDirectories(directory);
  if (error == 0) return {};
  LOG_NOTICE("[ResBuffer] ResBuffer create path failed, path: %s", directory);
  TransMod::addGlobalStat(GlobalStat::kDirCreateFailures, 1);
  return ResBufferResult::fileError(error);
}

// Closes an open range if the size is known. If it is not, activation will judge the range.
ResBufferResult fitRange(const P2PResInfo& info, ByteSpan& range) {
  // A modified resource is refused whatever the range. This comes first because totalSize() still
  // answers the first size then, and the range would be measured against it.
  if (info.status() == ResStatus::kModified) {
    LOG_ERROR("Resource modified during downloading");
    return fatalResult(ResBufferError::kResourceModified, "Resource modified");
  }
  if (info.status() == ResStatus::kSizeUnknown) {
    LOG_INFO("Res info on query");
    return {};
  }
  // Ends are inclusive, so for 100 bytes an open range from 0 becomes 0-99. It has to be closed
  // before the test below, which compares the end with the size.
  if (range.end == ByteSpan::kOpen) range.end = info.totalSize() - 1;
  // The start must lie before the end, so the shortest range accepted has two bytes. Of 100 bytes,
  // 98-99 passes, while 99-99 and 50-100 do not.
  if (range.start < range.end && range.end < info.totalSize()) return {};
  LOG_ERROR("Invalid range: %llu-%llu, res total size is %llu", range.start, range.end, info.totalSize());
  return fatalResult(ResBufferError::kInvalidRange, "Invalid range");
}

ResBufferResult noSuchBuffer() { return fatalResult(ResBufferError::kNoSuchBuffer, "task located failed"); }

void logNotInited(const char* operation, const std::string& name, const P2PResBuffer& buffer) {
  const ByteSpan& span = buffer.window().span();
  LOG_ERROR("[ResBufferMgr] %s error, resBuffer for res: %s %llu-%llu not inited", operation, name, span.start,
            span.end);
}

// Only a write of whole pieces can be checked.
bool verifyPieces(const DataVerify& verifier, const std::string& resbufId, std::string_view data, uint64_t offset) {
  constexpr uint32_t kPieceSize = P2PResInfo::kPieceSize;
  // Any other write is let through unchecked. At offset 65536, 65536 bytes are checked as pieces 2
  // and 3, and a single mismatch turns down the whole write.
  if (offset % kPieceSize != 0 || data.size() % kPieceSize != 0) return true;
  for (uint32_t piece = P2PResInfo::pieceOf(offset); !data.empty(); ++piece, data.remove_prefix(kPieceSize)) {
    if (verifier.verifyPieceSum(piece, data.substr(0, kPieceSize))) continue;
    LOG_ERROR("[ResBufferMgr] verify res data error, resBuffer for res: %s piece_id: %u", resbufId, piece);
    TransMod::addGlobalStat(GlobalStat::kPieceCheckFailures, 1);
    return false;
  }
  return true;
}

// A window is told of when it is complete, or has its first piece and is long enough. A complete one ends behind
// its last byte. Any other ends with its last missing piece: its range is no promise that the bytes are there.
std::optional<vex_vp2p::p2p::P2pPeerRecord> reportedRange(const P2PResBuffer& buffer) {
  const P2PResWindow& window = buffer.window();
  const std::string& resid = buffer.resInfo().resid();
  if (!buffer.inited()) return std::nullopt;
  // This case has to come first: a complete window also has its front at kInitOffset, and the test
  // below would drop it. The end is one past the last byte here, so a window 0-65535 is told as 0
  // and 65536.
  if (window.isComplete()) return {{resid, window.span().start, window.span().end + 1}};

  const uint32_t minLength = buffer.config().GetConfig(ConfigKey::kResBufferMinReportBytes);
  // A front still at kInitOffset means that the first piece is missing. The cache size is the
  // distance between two inclusive positions, hence the + 1: from 0 to 98303 there are 98304
  // bytes.
  if (window.frontOffset() == P2PResWindow::kInitOffset || window.getRealCacheSize() + 1 < minLength) {
    return std::nullopt;
  }
  return {{resid, window.getFrontPos(), window.getTailPos()}};
}

}  // namespace

// A thread that fails to start does not stop the construction. has_thread_ remembers it, and
// createResBuf() tries again. Whatever cache size is asked for, the budget stays within
// kMaxCacheSize.
ResBufferMgr::ResBufferMgr(uint64_t cacheSize)
    : work_thread_(std::make_shared<common::WorkThread>("pcdn_resbuffer")),
      has_thread_(work_thread_->start()),
      budget_{.size = std::min(cacheSize, kMaxCacheSize)},
      work_(work_thread_) {
  LOG_INFO("[ResBufferMgr] ResBufferMgr construct %p", this);
}

ResBufferMgr::~ResBufferMgr() {
  // The order matters. Posted work holds a plain pointer to this manager, so it is cancelled
  // first, and then the thread is stopped. The buffers go last but still by hand, while the lock
  // and the budget that they were given exist.
  work_.cancelAll();
  work_thread_->stop();
  buffers_.clear();
  LOG_INFO("[ResBufferMgr] ResBufferMgr release %p", this);
}

// The pointer is good only while the caller holds the lock, because onDestroyResBuf() may erase
// the buffer as soon as it is free. An unknown id gives null.
P2PResBuffer* ResBufferMgr::find(const std::string& resbufId) const {
  const auto found = buffers_.find(resbufId);
  return found != buffers_.end() ? found->second.get() : nullptr;
}

// The new buffer would delete the file.
const std::string* ResBufferMgr::findSameFile(const std::string& resbufId) const {
  // Places are compared instead of ids, since two differently spelled paths can mean one file.
  // Each call walks through all buffers.
  const FilePlace place = FilePlace::of(resbufId);
  for (const auto& [knownId, buffer] : buffers_) {
    if (FilePlace::of(knownId).isSameFileAs(place)) return &knownId;
  }
  return nullptr;
}

// Buffers.

ResBufferResult ResBufferMgr::createResBuf(const ResBufSpec& spec, std::string& resbufId) {
  // The checks run from the engine to the device, the directory, the range and the file name, and
  // the first failure ends the call. Until the range has passed, `resbufId` is left as the caller
  // had it. The resource is entered before its range is judged, and stays known even when no
  // buffer comes of it.
  const AutoLock lock(lock_);
  const TransMgr* core = TransMgr::instance();
  if (!has_thread_) has_thread_ = work_thread_->start();  // A thread that was refused once may start now.
  if (core == nullptr || !has_thread_) {
    LOG_ERROR("[ResBufferMgr] invalid TransMgr object");
    return fatalResult(ResBufferError::kNoEngine, "invalid TransMgr");
  }
  if (ResBufferResult result = checkDevice(*core, spec.type); !result.ok()) return result;
  if (ResBufferResult result = makeDirectoryFor(spec.path); !result.ok()) return result;

  const std::shared_ptr<P2PResInfo> info = getOrCreateResInfo(spec.resid, spec.url);
  ByteSpan range = spec.range;
  if (ResBufferResult result = fitRange(*info, range); !result.ok()) return result;

  resbufId = spec.path + kDataTempSuffix;
  if (const std::string* known = findSameFile(resbufId)) {
    // The caller gets the id of the buffer that already holds the file, which may be spelled
    // differently from its own path, and can go on with that one.
    resbufId = *known;
    LOG_ERROR("Duplicated resbuf id: %s", resbufId);
    return refusedResult("Duplicated resbuf");
  }
  const P2PResBuffer::Context context{*this, core->getServerConfig(), budget_, lock_, work_thread_};
  buffers_.emplace(resbufId, std::make_unique<P2PResBuffer>(context, info, resbufId, range, spec.type));
  // Both answers mean that the buffer exists: kCreated is a code but no failure, and is given only
  // to a caller that asked for it.
  return spec.reportCreated ? P2PResBuffer::createdResult() : ResBufferResult{};
}

ResBufferResult ResBufferMgr::activateResBuffer(const std::string& resbufId, uint64_t fileSize) {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] activateResBuffer resbuf id:%s, file_size:%llu", resbufId, fileSize);
  if (P2PResBuffer* buffer = find(resbufId)) return buffer->activate(fileSize);
  LOG_ERROR("[ResBufferMgr] task:%s locate failed", resbufId);
  return noSuchBuffer();
}

ResBufferResult ResBufferMgr::setResBufferOffset(const std::string& resbufId, uint64_t offset) {
  const AutoLock lock(lock_);
  if (P2PResBuffer* buffer = find(resbufId)) return buffer->SetRealWriteRangeStart(offset);
  LOG_ERROR("[ResBufferMgr] setResBufferOffset failed, resbuf_id:%s not found", resbufId);
  return noSuchBuffer();
}

void ResBufferMgr::setResBufferExtraValue(const std::string& resbufId, uint32_t value) {
  const AutoLock lock(lock_);
  // An unknown id is passed over in silence, unlike in setResBufferOffset(), which reports it.
  if (P2PResBuffer* buffer = find(resbufId)) buffer->setExtraValue(value);
}

void ResBufferMgr::destroyResBuf(const std::string& resbufId) {
  // The id is captured by value, because the caller's string may be gone when the work runs. Until
  // then the buffer can still be found and used.
  work_.post([this, resbufId] { onDestroyResBuf(resbufId); });
}

void ResBufferMgr::onDestroyResBuf(const std::string& resbufId) {
  const AutoLock lock(lock_);
  P2PResBuffer* buffer = find(resbufId);
  if (buffer == nullptr) return;

  // A buffer that has gathered enough is kept, requests and all, and the caller is not told. With
  // a setting of 1024 the limit is 1048576 bytes; a setting of 0 turns this off, so that every
  // buffer found is destroyed.
  const uint64_t limit = buffer->config().GetConfig(ConfigKey::kResBufferKeepKiB) * kKiB;
  if (const uint64_t size = buffer->window().getRealCacheSize(); limit != 0 && size >= limit) {
    LOG_INFO("[ResBufferMgr] destroyResBuf limit, configSize:%llu, realCacheSize:%llu", limit, size);
    return;
  }
  // The path stays taken until the file is gone, or a new buffer could lose its file to the old one.
  buffer->cancelAllRequests();
  buffers_.erase(resbufId);
  // `resbufId` belongs to the posted work and not to the erased entry, so it may still be logged.
  LOG_INFO("[ResBufferMgr] destroy resbuf:%s free_cache_size_:%llu", resbufId, budget_.free());
}

void ResBufferMgr::setResbufConfigCacheSize(uint32_t sizeKb) {
  work_.post([this, sizeKb] { onConfigCacheSize(sizeKb); });
}

void ResBufferMgr::onConfigCacheSize(uint32_t sizeKb) {
  const AutoLock lock(lock_);
  const uint64_t size = sizeKb * kKiB;
  LOG_INFO("ResBufferMgr  setResbufConfigCacheSize config_size:%llu, resBufferSize:%zu", size, buffers_.size());
  for (const auto& [resbufId, buffer] : buffers_) {
    const P2PResWindow& window = buffer->window();
    // Windows only grow here. Left alone are buffers that are not inited, windows that already
    // reach the end of their range, and those at least as long as the new size.
    if (!buffer->inited() || window.span().end == buffer->rangeEnd() || window.length() >= size) continue;
    LOG_INFO("[ResBufferMgr] setResbufConfigCacheSize, res_bufferid:%s origin_write_len:%llu config_size:%llu",
             resbufId, window.length(), size);
    // The buffer takes the size in KiB, not the bytes compared above.
    buffer->updateConfigCacheSize(sizeKb);
  }
}

// Requests.

template <typename Callback>
uint64_t ResBufferMgr::fileCallback(Pending<Callback>& pending, Callback callback) {
  // One counter serves reads, writes and checks, so a number occurs in only one of the three maps.
  // That lets cancelTasks() work without knowing the kind of request. The callback is held by a
  // shared pointer for the sake of deliver().
  pending.emplace(++request_seq_, std::make_shared<Callback>(std::move(callback)));
  return request_seq_;
}

uint64_t ResBufferMgr::writeData(const std::string& resbufId, std::string_view data, uint64_t offset, uint32_t extra,
                                 const DataVerify* verifier, WriteCallback callback) {
  // A refusal is told by the returned code alone, and the callback is then neither filed nor
  // called. After an accepted write the callback may run on the worker thread before the caller
  // has stored the returned number, as the lock is free again on return.
  const AutoLock lock(lock_);
  LOG_DEBUG("[ResBufferMgr] writeData resbuf_id: offset:%llu, len:%u", offset, data.size());
  P2PResBuffer* buffer = find(resbufId);
  if (buffer == nullptr) {
    LOG_ERROR("[ResBufferMgr] writeData error, no resbuf_id: %s", resbufId);
    return kNoBuffer;
  }
  // Tested ahead of inited(), so a bad offset is answered with kOutsideWindow even while the
  // buffer is not ready.
  if (!buffer->isWriteOffsetValid(offset)) return kOutsideWindow;
  if (!buffer->inited()) {
    logNotInited("writeData", resbufId, *buffer);
    return kNoBuffer;
  }
  // The offset alone is not enough: the last byte has to lie inside as well. In a window 0-65535,
  // 40000 bytes at 32768 would end at 72767 and are refused.
  if (!buffer->window().span().holds(offset, data.size())) return kOutsideWindow;
  if (verifier != nullptr && !verifyPieces(*verifier, resbufId, data, offset)) return kVerifyFailed;

  const uint64_t id = fileCallback(write_callbacks_, std::move(callback));
  buffer->postWrite(data, offset, id, extra);
  return id;
}

uint64_t ResBufferMgr::readData(const std::string& resid, uint64_t offset, uint32_t length, ReadCallback callback) {
  const AutoLock lock(lock_);
  LOG_DEBUG("[ResBufferMgr] readData from resid: %s", resid);
  // Several buffers may store parts of one resource, so one that is not ready or lacks some of the
  // bytes does not end the search. A read is never put together from two buffers: one of them must
  // have all of it.
  for (const auto& [resbufId, buffer] : buffers_) {
    if (buffer->resInfo().resid() != resid || !buffer->window().span().holds(offset, length)) continue;
    if (!buffer->inited()) {
      logNotInited("readData", resid, *buffer);
    } else if (!buffer->window().checkDataAvailable(offset, length)) {
      LOG_ERROR("[ResBufferMgr] readData error, data for res: %s %llu-%llu not available", resid, offset,
                offset + length - 1);
    } else {
      // The callback is moved away here, which is sound inside the loop only because the call
      // returns at once.
      const uint64_t id = fileCallback(read_callbacks_, std::move(callback));
      buffer->postRead(offset, length, id);
      return id;
    }
  }
  return kNoBuffer;
}

uint64_t ResBufferMgr::checkFileComplete(const std::string& resbufId, CheckCallback callback) {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] check data complete for resbuf: %s", resbufId);
  P2PResBuffer* buffer = find(resbufId);
  if (buffer == nullptr) {
    LOG_ERROR("[ResBufferMgr] checkFileComplete error, no resbuf_id %s", resbufId);
    return kNoBuffer;
  }
  if (!buffer->inited()) {
    logNotInited("checkFileComplete", resbufId, *buffer);
    return kNoBuffer;
  }
  const uint64_t id = fileCallback(check_callbacks_, std::move(callback));
  // Only the number goes to the buffer. The answer arrives later through checkCompleteCallback().
  buffer->postFileCheck(id);
  return id;
}

void ResBufferMgr::cancelTasks(const std::set<uint64_t>& ids) {
  const AutoLock lock(lock_);
  // Queued requests are removed first, then the callbacks. A request that is already being carried
  // out still reports, but deliver() finds no callback and drops the result. As deliver() calls
  // under the lock, none of these callbacks is running or can start on another thread once this
  // has returned.
  for (const auto& [resbufId, buffer] : buffers_) buffer->removeTasks(ids);
  for (const uint64_t id : ids) {
    LOG_INFO("[ResBufferMgr] cancelTasks, taskid:%llu", id);
    // The results are added, not joined with ||, so that all three maps are tried.
    if (read_callbacks_.erase(id) + write_callbacks_.erase(id) + check_callbacks_.erase(id) == 0) {
      LOG_ERROR("[ResBufferMgr] canacelTasks, resbuf_taskid:%llu not exist", id);
    }
  }
}

template <typename Callback, typename Value>
void ResBufferMgr::deliver(const char* name, Pending<Callback>& pending, uint64_t taskId, Value value, IoCode code) {
  // The callback runs with the lock held, so it should be short: other threads that need the
  // manager wait for it. It may call the manager itself, as the same thread can take the lock
  // again.
  const AutoLock lock(lock_);
  const auto found = pending.find(taskId);
  if (found == pending.end()) {
    LOG_WARN("[ResBufferMgr] %s, taskid:%llu not exist", name, taskId);
    return;
  }
  // This copy keeps the callback alive if it cancels its own number while it runs.
  const std::shared_ptr<Callback> callback = found->second;
  if (*callback) (*callback)(taskId, value, code);
  // Erased by number and not through `found`, which such a cancellation would have made invalid.
  // After kMore the entry stays for the next part. An empty callback is skipped above but still
  // removed here.
  if (code != IoCode::kMore) pending.erase(taskId);
}

void ResBufferMgr::readCallback(uint64_t taskId, std::string_view data, IoCode code) {
  deliver("readCallback", read_callbacks_, taskId, data, code);
}

void ResBufferMgr::writeCallback(uint64_t taskId, uint64_t remaining, IoCode code) {
  deliver("writeCallback", write_callbacks_, taskId, remaining, code);
}

void ResBufferMgr::checkCompleteCallback(uint64_t taskId, bool complete, IoCode code) {
  deliver("checkCompleteCallback", check_callbacks_, taskId, complete, code);
}

// Resources.

std::shared_ptr<P2PResInfo> ResBufferMgr::getOrCreateResInfo(const std::string& resid, const std::string& url) {
  const AutoLock lock(lock_);
  // The first caller's url is kept, and later ones for the same resid are ignored. Buffers of one
  // resource receive the same object, which is how they share its size and bitmap.
  std::shared_ptr<P2PResInfo>& info = res_infos_[resid];
  if (!info) info = std::make_shared<P2PResInfo>(resid, url);
  return info;
}

bool ResBufferMgr::hasResInfo(const std::string& resid) const {
  const AutoLock lock(lock_);
  return res_infos_.contains(resid);
}

uint64_t ResBufferMgr::getResTotalSize(const std::string& resid) const {
  const AutoLock lock(lock_);
  // A known resource whose size has not been reported also gives 0, so 0 alone does not mean that
  // the resid is unknown. hasResInfo() tells the two apart.
  if (const auto found = res_infos_.find(resid); found != res_infos_.end()) return found->second->totalSize();
  LOG_ERROR("No resource info with resid: %s", resid);
  return 0;
}

bool ResBufferMgr::isDataAvailable(const std::string& resid, uint64_t start, uint64_t end) const {
  const AutoLock lock(lock_);
  // `end` is inclusive: 0 to 32767 asks for 32768 bytes. The order is tested first, because end -
  // start would wrap round. As in readData(), a single buffer must have all the bytes.
  return start <= end && std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& entry) {
           const P2PResBuffer& buffer = *entry.second;
           return buffer.resInfo().resid() == resid && buffer.window().checkDataAvailable(start, end - start + 1);
         });
}

// Queries.

bool ResBufferMgr::isInited(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_DEBUG("[ResBufferMgr] isInited resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  return buffer != nullptr && buffer->inited();
}

bool ResBufferMgr::isInitFileSize(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_DEBUG("[ResBufferMgr] isInitFileSize resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  return buffer != nullptr && buffer->activated();
}

bool ResBufferMgr::isComplete(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] isComplete resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  // An unknown id and an unfinished window both answer false.
  return buffer != nullptr && buffer->window().isComplete();
}

std::string ResBufferMgr::getResUrl(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_DEBUG("[ResBufferMgr] getResUrl resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  return buffer != nullptr ? buffer->resInfo().resUrl() : std::string();
}

uint32_t ResBufferMgr::GetPieceSize(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] GetPieceSize resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  // An unknown id gives the highest number, which a caller has to test for before reckoning with
  // the size.
  return buffer != nullptr ? buffer->pieceSize() : UINT32_MAX;
}

uint64_t ResBufferMgr::GetBufSize(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] GetFileSize resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  return buffer != nullptr ? buffer->getBufSize() : UINT64_MAX;
}

uint64_t ResBufferMgr::getDownloadedSize(const std::string& resbufId) const {
  const AutoLock lock(lock_);
  LOG_INFO("[ResBufferMgr] getDownloadedSize resbuf id:%s", resbufId);
  const P2PResBuffer* buffer = find(resbufId);
  // The highest number marks an unknown id, so 0 is left to mean that nothing has been written
  // yet.
  return buffer != nullptr ? buffer->writtenBytes() : UINT64_MAX;
}

uint64_t ResBufferMgr::getFreeCacheSize() const {
  const AutoLock lock(lock_);
  return budget_.free();
}

size_t ResBufferMgr::getPendingWriteCount() const {
  const AutoLock lock(lock_);
  size_t count = 0;
  // The sum is a snapshot, and the queues may change as soon as the lock is released.
  for (const auto& [resbufId, buffer] : buffers_) count += buffer->writeQueueSize();
  return count;
}

size_t ResBufferMgr::getPendingReadCount() const {
  const AutoLock lock(lock_);
  size_t count = 0;
  for (const auto& [resbufId, buffer] : buffers_) count += buffer->readQueueSize();
  return count;
}

size_t ResBufferMgr::collectResBufStats(std::vector<vex_vp2p::p2p::P2pResRecord>& records) const {
  const AutoLock lock(lock_);
  for (const auto& [resbufId, buffer] : buffers_) {
    // Both lists take their ranges from reportedRange(), so at any one moment they name the same
    // windows.
    const auto range = reportedRange(*buffer);
    if (!range) continue;
    // The view behind the front dates from the window's last write. Pieces that other buffers of
    // the resource have added since then do not show in it.
    const ResBitmap::Window& remain = buffer->window().getRemainBitmapInfo();
    records.push_back({.resId = range->resId,
                       .appId = TransMgr::instance()->getSdkInfo().getAppId(),
                       .start = range->start,
                       .end = range->end,
                       .totalSize = buffer->resInfo().totalSize(),
                       .complete = static_cast<uint8_t>(buffer->window().isComplete()),
                       .pieceSize = buffer->pieceSize(),
                       .remainBitCnt = remain.bitCnt,
                       .remainSetCnt = remain.haveCnt,
                       .remainBitmap = remain.bits});
  }
  // Records are appended, and the answer counts the whole vector: one that came with 2 and gains 3
  // gives 5.
  return records.size();
}

size_t ResBufferMgr::collectResBufRanges(std::vector<vex_vp2p::p2p::P2pPeerRecord>& records) const {
  const AutoLock lock(lock_);
  for (const auto& [resbufId, buffer] : buffers_) {
    // Moving out of the optional is fine here, as it lives for this one round of the loop.
    if (auto range = reportedRange(*buffer)) records.push_back(std::move(*range));
  }
  return records.size();
}

}  // namespace kelt_pcdn::main_access
