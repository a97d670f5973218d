#include "task/data_verify.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/sha1.h"
#include "base/time_stamp.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/api/trans_mod.h"
#include "engine/trans_mgr.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kDownloadTimeoutMs = 5000;
constexpr uint64_t kMaxListBytes = uint64_t{16} << 20;  // enough for more than 50 GiB of 32 KiB pieces
constexpr size_t kSha1CheckLength = 8;

bool isSuccess(int status) { return status / 100 == 2; }

void countSha1Check(uint32_t elapsedMs) {
  TransMod::addGlobalStat(GlobalStat::kPieceSha1Ms, elapsedMs);
  TransMod::addGlobalStat(GlobalStat::kPieceSha1Checks, 1);
  TransMod::setGlobalStat(GlobalStat::kMaxPieceSha1Ms, elapsedMs);
}

}  // namespace

void DataVerify::startDownload(const std::string& fileName) {
  {
    AutoLock guard(lock_);
    file_name_ = fileName;
  }
  sendRequest();
}

void DataVerify::fetchAgainIfFailed() {
  if (claimRetry(std::nullopt)) sendRequest();
}

void DataVerify::fetchAgainWhenDue(uint32_t now) {
  if (claimRetry(now)) sendRequest();
}

bool DataVerify::claimRetry(std::optional<uint32_t> now) {
  AutoLock guard(lock_);
  if (fetching_ || piece_size_ != 0) return false;
  if (now && !common::timeReached(*now, failed_at_ms_ + retryPauseMs())) return false;
  LOG_INFO("[verify] fetch list again: %s, failures %u", maskUrl(file_name_), failures_);
  fetching_ = true;
  request_id_ = http_client::kInvalidRequestId;
  return true;
}

uint32_t DataVerify::retryPauseMs() const {
  if (failures_ == 0) return 0;
  constexpr uint32_t kMaxDoublings = 5;  // 1 s << 5 is beyond the longest pause
  return std::min(kFirstRetryPauseMs << std::min(failures_ - 1, kMaxDoublings), kMaxRetryPauseMs);
}

void DataVerify::sendRequest() {
  uint32_t id = http_client::kInvalidRequestId;
  if (const TransMgr* core = TransMgr::instance()) {
    http_client::_HttpRequest request;
    {
      AutoLock guard(lock_);
      request.url = core->getSettings().verifyBaseUrl + file_name_ + ".verify";
    }
    request.timeout = kDownloadTimeoutMs;
    id = http_client::HttpClient::AddRequest(request, shared_from_this());
  }
  AutoLock guard(lock_);
  if (id == http_client::kInvalidRequestId) {
    LOG_ERROR("[verify] data check file download failed , err reason: %s!", "not sent");
    endFetch(id, /*addsToPause=*/true);
  } else if (fetching_ && request_id_ == http_client::kInvalidRequestId && id != ended_id_) {
    request_id_ = id;  // unless it has ended already
  }
}

void DataVerify::cancelHttp() {
  std::unique_lock guard(lock_);
  // The id of a request that has ended may be another's by now.
  if (!fetching_ || request_id_ == http_client::kInvalidRequestId) return;
  const uint32_t id = request_id_;
  endFetch(id, /*addsToPause=*/false);
  guard.unlock();
  http_client::HttpClient::CancelRequest(id);
}

bool DataVerify::isOwnRequest(uint32_t id) const {
  return fetching_ && id != ended_id_ && (request_id_ == id || request_id_ == http_client::kInvalidRequestId);
}

void DataVerify::endFetch(uint32_t id, bool addsToPause) {
  fetching_ = false;
  ended_id_ = id;
  body_.clear();
  expected_length_ = 0;
  if (piece_size_ != 0) {
    failures_ = 0;
    return;
  }
  if (addsToPause) ++failures_;
  failed_at_ms_ = nowMs();
}

void DataVerify::OnHttpResponse(const std::shared_ptr<http_client::_HttpResponse>& response) {
  if (!response) return;
  AutoLock guard(lock_);
  if (!isOwnRequest(response->id)) {
    LOG_ERROR("[verify] data check file download failed 1!");
    return;
  }
  if (!isSuccess(response->status)) {
    LOG_ERROR("[verify] data check file download failed 2!");
    return;
  }
  const std::string_view part = response->data ? response->data->view() : std::string_view();
  LOG_DEBUG("[verify] data check file download success %d Byte!", part.size());

  if (expected_length_ == 0) expected_length_ = static_cast<uint64_t>(response->contentLength);
  if (expected_length_ > kMaxListBytes) return;  // also a body of unknown length, which could never complete
  body_ += part;
  if (body_.size() != expected_length_) return;

  LOG_INFO("[verify] data check file download success! filesize %llu", expected_length_);
  parseList(std::exchange(body_, {}));
  expected_length_ = 0;
}

void DataVerify::parseList(std::string_view list) {
  Utils::split(entries_, list, ";");
  std::erase(entries_, "");
  piece_size_ = entries_.empty() ? 0 : Utils::strToUint64(entries_.back());
  if (piece_size_ == 0 || piece_size_ == UINT64_MAX) {
    piece_size_ = 0;
    entries_ = {};
  }
}

void DataVerify::OnHttpDone(uint32_t id, http_client::HttpError error, const std::string& reason, int status,
                            const common::PieceStat& /*stat*/) {
  AutoLock guard(lock_);
  if (!isOwnRequest(id)) {
    LOG_ERROR("[verify] data check file download failed 1, error http task id: %u", id);
    return;
  }
  if (error != http_client::HttpError::kSuccess || !isSuccess(status)) {
    LOG_ERROR("[verify] data check file download failed , err reason: %s!", reason);
  }
  endFetch(id, /*addsToPause=*/true);
}

bool DataVerify::hasFailed() const {
  AutoLock guard(lock_);
  return !fetching_ && piece_size_ == 0;
}

bool DataVerify::isReady() const {
  AutoLock guard(lock_);
  return piece_size_ != 0;
}

bool DataVerify::isPieceSizeMatch(uint64_t size) const {
  AutoLock guard(lock_);
  return piece_size_ == 0 || piece_size_ == size;
}

std::string DataVerify::entryOf(uint32_t pieceIndex) const {
  AutoLock guard(lock_);
  return pieceIndex < entries_.size() ? entries_[pieceIndex] : std::string();
}

bool DataVerify::verifyPieceSha1(uint32_t pieceIndex, std::string_view piece) const {
  const std::string entry = entryOf(pieceIndex);
  if (entry.size() != kSha1CheckLength || !TransMod::getBoolConfig(ConfigKey::kVerifyPieceSha1, true)) return true;

  const uint32_t start = nowMs();
  const std::string hash = ShaHelper::sha1(piece);
  if (const uint32_t end = nowMs(); isTimeAfter(end, start)) countSha1Check(end - start);
  return hash.ends_with(entry);
}

bool DataVerify::verifyPieceSum(uint32_t pieceIndex, std::string_view piece) const {
  const std::string entry = entryOf(pieceIndex);
  const bool usable = entry.size() == 2 || entry.size() == 4 || entry.size() == 8;
  if (!usable || !TransMod::getBoolConfig(ConfigKey::kVerifyPieceSum, false)) return true;

  uint64_t sum = 0;
  for (const char byte : piece) sum += static_cast<uint8_t>(byte);
  return formatText("%08llu", sum).ends_with(entry);
}

}  // namespace kelt_pcdn::main_access
