// Setting a buffer up. Its requests are in p2p_res_buffer_io.cpp.
#include "resbuffer/p2p/p2p_res_buffer.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/utils.h"
#include "engine/api/trans_mod.h"
#include "engine/state/config_bounds.h"
#include "resbuffer/p2p/res_buffer_error.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint32_t kPieceSizeUntilActivated = 1024 * 1024;

}  // namespace

P2PResBuffer::P2PResBuffer(const Context& context, std::shared_ptr<P2PResInfo> resInfo, std::string dataPath,
                           ByteSpan range, ResBufferType type)
    : callback_(context.callback),
      config_(context.config),
      budget_(context.budget),
      lock_(context.lock),
      res_info_(std::move(resInfo)),
      data_path_(std::move(dataPath)),
      type_(type),
      range_(range),
      work_(context.workThread) {
  deleteDataFile();
  LOG_INFO("Resbuf id resid: %s, data_path: %s", res_info_->resid(), data_path_);
}

P2PResBuffer::~P2PResBuffer() {
  work_.cancelAll();
  file_.close();
  budget_.used -= window_.length();
  if (type_ == ResBufferType::kCache) deleteDataFile();
}

ResBufferResult P2PResBuffer::createdResult() { return fatalResult(ResBufferError::kCreated, ""); }

void P2PResBuffer::deleteDataFile() const { Utils::unlinkFile(data_path_); }

uint32_t P2PResBuffer::pieceSize() const { return activated_ ? P2PResInfo::kPieceSize : kPieceSizeUntilActivated; }

ResBufferResult P2PResBuffer::activate(uint64_t fileSize) {
  if (const ResStatus status = res_info_->updateResInfo(fileSize); status != ResStatus::kSizeKnown) {
    LOG_ERROR("[ResBufferMgr] ResStatus error: %d", status);
    return fatalResult(ResBufferError::kBadResStatus, "ResStatuss error");
  }
  if (activated_) return {};
  if (ResBufferResult result = checkRange(fileSize); !result.ok()) return result;

  activated_ = true;
  LOG_INFO("[P2PResBuffer] activate filesize:%llu", fileSize);
  return {};
}

// Also closes a range that was left open.
ResBufferResult P2PResBuffer::checkRange(uint64_t fileSize) {
  const bool isOpen = range_.end == ByteSpan::kOpen;
  if ((isOpen ? range_.start : range_.end) >= fileSize) {
    LOG_ERROR("[ResBuffer] Invalid range: %llu-%llu", range_.start, range_.end);
    return fatalResult(ResBufferError::kRangeOutsideResource, "Invalid range");
  }
  if (isOpen) range_.end = fileSize - 1;

  const uint64_t minSize = config_.GetConfig(ConfigKey::kResBufferMinRangeKiB) * kKiB;
  if (range_.start > range_.end || range_.length() < minSize) {
    LOG_ERROR("[ResBufferMgr] Res too small, minSize:%llu, cacheSize:%llu", minSize, range_.length());
    return fatalResult(ResBufferError::kRangeTooSmall, "Res too small");
  }
  return {};
}

ResBufferResult P2PResBuffer::SetRealWriteRangeStart(uint64_t start) {
  if (!activated_) return refusedResult("resbuf not activated");
  if (inited_) {
    const bool isSame = window_.span().start == (start == ByteSpan::kOpen ? range_.start : start);
    return isSame ? ResBufferResult{} : refusedResult("range start already set");
  }

  if (!checkDiskRemainEnough(kConfiguredLength)) {
    return fatalResult(ResBufferError::kInsufficientCache, "insufficient cache");
  }
  const auto span = P2PResWindow::CalRealWriteRange(range_, start, wantedLength(kConfiguredLength));
  if (!span) return fatalResult(ResBufferError::kNoWindow, "calculate range failed");
  if (ResBufferResult result = openDataFile(); !result.ok()) return result;

  window_ = P2PResWindow(*span);
  inited_ = true;
  onWindowPlaced("activateResBuffer", span->length());
  return {};
}

void P2PResBuffer::updateConfigCacheSize(uint32_t configKb) {
  if (!checkDiskRemainEnough(configKb)) {
    LOG_ERROR("[P2PResBuffer] updateConfigCacheSize failed, disk not enough");
    return;
  }
  const ByteSpan old = window_.span();
  const auto span = P2PResWindow::CalRealWriteRange(range_, old.start, wantedLength(configKb));
  if (!span) {
    LOG_ERROR("[P2PResBuffer] updateConfigCacheSize failed, calculate range wrong");
    return;
  }
  if (span->end < old.end) {
    LOG_ERROR(
        "[P2PResBuffer] updateConfigCacheSize failed, need check original idx bitmap, localBitmapLen:%u pBitmapLen:%u",
        window_.bitmap().bytes().size(), ResBitmap::bytesFor(P2PResWindow::pieceNumOf(*span)));
    return;
  }
  window_.growTo(span->end);
  onWindowPlaced("updateConfigCacheSize", span->end - old.end);
}

uint64_t P2PResBuffer::ratioLength() const {
  return getBufSize() * workableConfig(config_, ConfigKey::kResBufferWindowPercent) / 100;
}

uint64_t P2PResBuffer::configLength(uint32_t configKb) const {
  if (configKb != kConfiguredLength) return configKb * kKiB;
  if (config_.isOn(ConfigKey::kResBufferUseMinCacheLen)) {
    return workableConfig(config_, ConfigKey::kMinCacheLenKiB) * kKiB;
  }
  return getBufSize();
}

uint64_t P2PResBuffer::wantedLength(uint32_t configKb) const { return std::min(ratioLength(), configLength(configKb)); }

bool P2PResBuffer::checkDiskRemainEnough(uint32_t configKb) const {
  if (type_ != ResBufferType::kCache) return true;

  const uint64_t wanted = wantedLength(configKb);
  const uint64_t theoryMax = budget_.size * workableConfig(config_, ConfigKey::kResBufferCachePercent) / 100;
  const uint64_t sdkMax = config_.GetConfig(ConfigKey::kResBufferCacheLimitKiB) * kKiB;
  const uint64_t usedByOthers = budget_.used - window_.length();
  if (usedByOthers + wanted <= std::min(theoryMax, sdkMax)) return true;

  LOG_ERROR(
      "[P2PResBuffer] checkDiskRemainEnough failed, reqSize:%llu ratio_write_len:%llu config_write_len:%llu "
      "theory_max_size:%llu max_size:%llu free_cache_size:%llu sdk_max_cache_size:%llu real_write_len_:%llu",
      getBufSize(), ratioLength(), configLength(configKb), theoryMax, budget_.size, budget_.free(), sdkMax, wanted);
  return false;
}

ResBufferResult P2PResBuffer::openDataFile() {
  const int error = file_.open(data_path_, platform::File::Mode::kOpenOrCreate);
  if (error == 0) return {};
  LOG_NOTICE("[P2PResBuffer] P2PResBuffer init failed open failed resId %s error %u %s", res_info_->resid(), error,
             platform::errorText(error));
  TransMod::addGlobalStat(GlobalStat::kDataOpenFailures, 1);
  deleteDataFile();
  return ResBufferResult::fileError(error);
}

void P2PResBuffer::onWindowPlaced(const char* step, uint64_t growth) {
  const ByteSpan& span = window_.span();
  const P2PResBitmap& bitmap = window_.bitmap();
  budget_.used += growth;
  bitmap.print();
  res_info_->updateWriteRange(span, &bitmap);
  LOG_NOTICE(
      "[P2PResBuffer] %s success name %s fileSize %llu real_write_len:%llu real_write_range:%llu-%llu pieceSize %u "
      "pieceNum %u initOffset %u frontOffset %u tail_offset %u complete %u",
      step, res_info_->resid(), res_info_->totalSize(), span.length(), span.start, span.end, pieceSize(),
      window_.pieceNum(), P2PResWindow::kInitOffset, window_.frontOffset(), bitmap.tailOffset(), window_.isComplete());
}

bool P2PResBuffer::isWriteOffsetValid(uint64_t offset) const {
  const ByteSpan& span = window_.span();
  return span == range_ || offset == span.start || (offset % P2PResInfo::kPieceSize == 0 && span.holds(offset, 1));
}

}  // namespace kelt_pcdn::main_access
