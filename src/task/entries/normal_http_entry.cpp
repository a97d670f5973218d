/*
 * Cuts the current sub-cache into ranges, requests them over HTTP and hands the body to the
 * callback. StartDownload lets the next entry go first, then calls downloadRange until the free
 * links are used up; that picks a range, sends it and marks it in the cache. The HTTP client
 * answers through OnHttpResponse and OnHttpDone, which post to the work thread, where onHttpData
 * and onHttpResponse do the work. `http_tasks_` holds the requests in flight, and once a request
 * is erased from it, answers that still arrive for its id are dropped.
 */
#include "task/entries/normal_http_entry.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/utils.h"
#include "engine/misc.h"
#include "engine/state/config_bounds.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "http_client/http_client.h"
#include "task/base_task.h"
#include "task/cache/cache_mgr.h"
#include "task/task_mgr.h"

namespace kelt_pcdn::main_access {
namespace {

using http_client::HttpClient;
using http_client::HttpError;

// Empty when absent.
std::string_view headerValue(const http_client::Headers& headers, std::string_view name) {
  // The view points into `headers`, so it must not be kept longer than the response.
  const auto found = headers.find(name);
  return found != headers.end() ? std::string_view(found->second) : std::string_view();
}

// A resource without bytes has no first byte to send, and says what size it has instead.
bool saysEmpty(const http_client::_HttpResponse& response) {
  return response.status == http_client::kStatusRangeNotSatisfiable &&
         Utils::trim(headerValue(response.headers, "Content-Range")) == "bytes */0";
}

}  // namespace

NormalHttpEntry::NormalHttpEntry(BaseTask& task, DownloaderCallback* callback)
    : BaseEntry(task),
      callback_(callback),
      stats_(task.counters(), task_id_, task.context().httpStats),
      work_(task.context().workThread) {
  LOG_INFO("[DownloadEntry] create normal http entry");
}

// The requests go first: until then the HTTP client's thread may still post.
NormalHttpEntry::~NormalHttpEntry() {
  for (const auto& [id, request] : http_tasks_) HttpClient::CancelRequest(id);
}

// Choosing what to request

bool NormalHttpEntry::StartDownload() {
  const bool nextIsBusy = next_ && next_->StartDownload();
  // Read after the next entry's StartDownload, because that call is where an entry like this one
  // refreshes the flag.
  allow_download_ = !next_ || next_->allowsChainDownload();
  if (!allow_download_) return nextIsBusy;

  const uint32_t id = GetOrCreateSubCache(workableConfig(config_, ConfigKey::kHttpSubCacheBytes));
  // The change may also be to kNoSubCache, hence the test for a set range before its length is
  // counted.
  if (id != sub_cache_id_) {
    const CacheRange range = switchSubCache(id);
    if (range.isSet()) stats_.AccountSubCache(range.length());
  }
  // Answers busy although nothing was started: the speed target is met for now, but the task is
  // not finished.
  if (!needStartHttp()) return true;

  // Settled once for the round, before buildRequest reads it for each request.
  redirect_allowed_ = IsRedirectAllowed();
  for (int64_t left = requestsToStart(nextIsBusy); left > 0; --left) {
    const RangeStart result = downloadRange();
    // A refusal by the client ends the round, since the next attempt would likely fare no better.
    // The chain is then busy only if something is still in flight.
    if (result == RangeStart::kRefused) return nextIsBusy || !http_tasks_.empty();
    if (result == RangeStart::kNoMore) break;
  }
  return true;
}

CacheRange NormalHttpEntry::switchSubCache(uint32_t id) {
  const CacheRange range = cache_.GetSubCacheRange(task_id_, id);
  LOG_INFO("taskid:%u old cacheid:%u, new:%u, range:%llu-%llu", task_id_, sub_cache_id_, id, range.first, range.last);
  // From here on, callbacks and UnmarkRequesting carry the new id, also for requests that began
  // under the old one.
  sub_cache_id_ = id;
  return range;
}

bool NormalHttpEntry::needStartHttp() {
  const uint32_t target = task_.getP2pStrategy().targetSpeed();
  if (target == P2pStrategy::kUnlimitedSpeed) return true;
  // The speed covers data of all kinds, so HTTP stands back as soon as the sources together reach
  // the target.
  const uint32_t real = cache_.GetAvgSpeed(task_id_, DataRecvType::kAll);
  LOG_DEBUG("[task] isActiveHttpDownloadForVod, taskId %u targetSpeed %u realSpeed %u isActiveHttp %u", task_id_,
            Misc::safeDiv(target, 1024), Misc::safeDiv(real, 1024), real < target);
  return real < target;
}

// Signed, because the result may fall below zero when a setting is lowered while requests are
// running. With 5 in flight and 4 allowed it is -1, and the loop in StartDownload does not run.
int64_t NormalHttpEntry::requestsToStart(bool nextIsBusy) const {
  const auto setting = [this](ConfigKey key) { return int64_t{workableConfig(config_, key)}; };
  const bool shared = config_.isOn(ConfigKey::kSharedTaskAccounting);
  const int64_t used = shared ? task_.taskMgr().GetLimitHttpLinkNum() : linkNum();
  // Without a sub-cache, what remains is taking over unfinished ranges, which has a link limit of
  // its own.
  if (sub_cache_id_ == kNoSubCache) return setting(ConfigKey::kHttpMaxSizeLinks) - used;

  const int64_t free =
      shared && !nextIsBusy ? setting(ConfigKey::kHttpUnlimitedTaskLinks) : setting(ConfigKey::kHttpMaxLinks) - used;
  // The entry's own limit applies on top of the free links. With 8 free, 4 allowed per entry and 3
  // in flight, one more may start.
  return std::min(free, setting(ConfigKey::kHttpMaxLinksPerEntry)) - linkNum();
}

NormalHttpEntry::RangeStart NormalHttpEntry::downloadRange() {
  const bool takesOver = sub_cache_id_ == kNoSubCache;
  const CacheRange range = takesOver
                               ? takeOverUnfinishedRange()
                               : GetNextDownRange(sub_cache_id_, workableConfig(config_, ConfigKey::kHttpRangeBytes));
  // Nothing left to fetch is no failure: StartDownload leaves its loop and still answers busy.
  if (!range.isSet()) {
    if (!takesOver) LOG_INFO("taskid:%u http entry not get range, cache id:%u return", task_id_, sub_cache_id_);
    return RangeStart::kNoMore;
  }

  DownRange request = describe(range);
  request.maxRecvSpeed = GetMaxRecvSpeed();
  if (StartRangeDownload(request) == 0) return RangeStart::kRefused;
  LOG_INFO("[StartDownload] taskid:%u http start %llu end %llu timeout -1", task_id_, range.first, range.last);
  // Marked only once the client has accepted the request, so a refused range is not left looking
  // as if it were on its way. StopAllTasks takes the mark back.
  cache_.MarkRequesting(task_id_, range, sub_cache_id_);
  // One takeover per round is enough, so kNoMore ends the loop here even though a request has just
  // started.
  return takesOver ? RangeStart::kNoMore : RangeStart::kStarted;
}

// The whole window has been cut, so what is left is what the rest of the chain has not finished.
CacheRange NormalHttpEntry::takeOverUnfinishedRange() {
  // Paused before the cache is asked, so that the next entries' requests are gone by the time this
  // entry takes a range on.
  if (next_) next_->PauseChain();
  LOG_INFO("[NormalHttpEntry] stop pre entry chain, curr cacheid:%u", sub_cache_id_);
  const std::vector<CacheRange> missing = cache_.GetFirstMissingRanges(task_id_);
  if (missing.empty()) {
    LOG_INFO("[NormalHttpEntry] taskid:%u get no unfinished range", task_id_);
    return {};
  }
  LOG_INFO("[http entry] taskid:%u stop pre entry chain, and get unfinished range:%llu-%llu", task_id_,
           missing.front().first, missing.front().last);
  // Only the first gap is taken. Others wait for a later round.
  return missing.front();
}

bool NormalHttpEntry::RequestFileSize() {
  // Both ends are inclusive, so {0, 0} asks for one byte. The total size is then read from the
  // Content-Range header of the answer.
  DownRange firstByte = describe({0, 0});
  firstByte.is01RangeRequest = true;
  StartRangeDownload(firstByte);
  return true;
}

DownRange NormalHttpEntry::describe(CacheRange range) const {
  DownRange request;
  request.url = task_.description().url;
  request.start = range.first;
  request.end = range.last;
  return request;
}

// Requests

int NormalHttpEntry::StartRangeDownload(const DownRange& range) {
  const http_client::_HttpRequest request = buildRequest(range);
  // Built on an empty shared_ptr, this pointer has no owner: the client does not keep the entry
  // alive through it, and dropping it deletes nothing. That is why the destructor has to cancel
  // the requests.
  const std::shared_ptr<IHttpCallback> unowned(std::shared_ptr<void>(), static_cast<IHttpCallback*>(this));
  const uint32_t id = HttpClient::AddRequest(request, unowned);
  if (id == http_client::kInvalidRequestId) {
    LOG_WARN(
        "[httpChannel] startRangeDownload failed, httpTaskId %u taskId %u range: %lld-%lld is01RangeRequest %u "
        "timeout %u",
        id, task_id_, request.rangeStart, request.rangeEnd, range.is01RangeRequest, request.timeout);
    return 0;
  }
  LOG_INFO(
      "[httpChannel] startRangeDownload httptaskid:%u taskid:%u range: %lld-%lld  isResend %u is01RangeRequest %u "
      "timeout %u",
      id, task_id_, request.rangeStart, request.rangeEnd, range.isResend, range.is01RangeRequest, request.timeout);
  // An answer may come in before this line, but it is posted to the work thread and so is handled
  // after the request has been entered.
  createHttpTask(id, range);
  return 1;
}

http_client::_HttpRequest NormalHttpEntry::buildRequest(const DownRange& range) {
  http_client::_HttpRequest request;
  request.url = range.url;
  request.rangeStart = static_cast<int64_t>(range.start);
  request.rangeEnd = static_cast<int64_t>(range.end);
  request.isGetFileSize = range.is01RangeRequest;
  request.maxRecvSpeed = range.maxRecvSpeed;
  request.connectTimeout = workableConfig(config_, ConfigKey::kHttpConnectTimeoutMs);
  request.timeout = workableConfig(config_, ConfigKey::kHttpRecvTimeoutMs);
  request.use302Cache = config_.isOn(ConfigKey::kHttpUseRedirectCache);
  request.closeAfterUse = config_.isOn(ConfigKey::kHttpCloseAfterUse);

  request.extOption = task_.description().headers;
  // try_emplace keeps a User-Agent that the task's own headers bring along, whereas the network
  // type below replaces any value already there.
  request.extOption.try_emplace("User-Agent", buildUserAgent(range.isResend, range.isUrgent));
  request.extOption["OrvaneNet"] = task_.context().sdkInfo.getNetworkTypeName();
  // While redirects are allowed, the short circuit leaves the flag untouched. The first request
  // built after they are refused carries the header, and the flag then keeps it off the following
  // ones.
  if (!redirect_allowed_ && !std::exchange(redirect_refusal_sent_, true)) {
    request.extOption["x-super-redirect"] = "false";
    // A remembered redirect would lead past the server that is meant to read the header.
    request.use302Cache = false;
  }
  return request;
}

std::string NormalHttpEntry::buildUserAgent(bool isResend, bool isUrgent) const {
  std::string agent =
      formatText("vodQorvix-%u-%u(%u)", SdkInfo::getVersion(), SdkInfo::getBuildNo(), DevInfo::getDevType());
  // A resend shows up only together with urgency: an urgent resend ends in "/resend,urgent,",
  // while a plain resend adds nothing.
  if (isUrgent) agent += isResend ? "/resend,urgent," : "/urgent,";
  return agent;
}

void NormalHttpEntry::createHttpTask(uint32_t httpTaskId, const DownRange& range) {
  HttpTask& request = http_tasks_[httpTaskId];
  request.startTime = nowMs();
  request.rangeStart = range.start;
  request.rangeEnd = range.end;
  // Without a start offset the body counts from byte 0. `nextOffset` and `receivedBytes` then stay
  // equal, so isRangeIgnored accepts a status 200. With a start of 1000 they differ from the
  // outset, and a 200 is rejected.
  request.nextOffset = range.start == kNoOffset ? 0 : range.start;
  request.is01RangeRequest = range.is01RangeRequest;
  request.isResend = range.isResend;
  LOG_DEBUG("[httpChannel] createHttpTask httpTaskId %u taskId %u range:[%llu-%llu] pieceNum 3 httpTask %p", httpTaskId,
            task_id_, range.start, range.end, &request);
}

HttpTask* NormalHttpEntry::getHttpTask(uint32_t httpTaskId) {
  const auto found = http_tasks_.find(httpTaskId);
  // Null is an ordinary result here: the request may have been erased while an answer to it was
  // waiting in the queue.
  return found != http_tasks_.end() ? &found->second : nullptr;
}

void NormalHttpEntry::eraseHttpTask(uint32_t httpTaskId) {
  HttpClient::CancelRequest(httpTaskId);
  // Pointers and references to this request end here, so callers must be done with it first.
  http_tasks_.erase(httpTaskId);
}

void NormalHttpEntry::SetRecvLimitSpeed(uint32_t limit) {
  // Covers the requests now in flight. Later ones get their limit from GetMaxRecvSpeed in
  // downloadRange.
  for (const auto& [id, request] : http_tasks_) HttpClient::SetRecvLimitSpeed(id, limit);
}

// The chain

void NormalHttpEntry::StopAllTasks() {
  // Starts from the front each time, because every pass erases the element it has just looked at.
  while (!http_tasks_.empty()) {
    const auto& [id, request] = *http_tasks_.begin();
    // Must come before the erase, which destroys the range it reads. Without it the cache would go
    // on treating the range as requested.
    cache_.UnmarkRequesting(task_id_, {request.rangeStart, request.rangeEnd}, sub_cache_id_);
    eraseHttpTask(id);
  }
}

void NormalHttpEntry::StopChain() {
  if (next_) next_->StopChain();
  StopAllTasks();
}

void NormalHttpEntry::PauseChain() {
  if (next_) next_->PauseChain();
  // A pause drops the requests just as a stop does, so going on later means choosing ranges
  // afresh.
  StopAllTasks();
}

bool NormalHttpEntry::IsChainIdle() const { return http_tasks_.empty() && (!next_ || next_->IsChainIdle()); }

// Answers

void NormalHttpEntry::OnHttpResponse(const std::shared_ptr<http_client::_HttpResponse>& response) {
  // The lambda shares ownership of the response, which keeps the body alive until the work thread
  // gets to it.
  work_.post([this, response] { onHttpData(*response); });
}

void NormalHttpEntry::OnHttpDone(uint32_t id, HttpError errCode, const std::string& /*errReason*/, int httpCode,
                                 const common::PieceStat& stat) {
  // Captures copies, because the references are good only for the duration of this call.
  work_.post([=, this] { onHttpResponse(id, errCode, stat, httpCode); });
}

void NormalHttpEntry::onHttpData(const http_client::_HttpResponse& response) {
  HttpTask* request = getHttpTask(response.id);
  if (request == nullptr) {
    LOG_WARN("[httpChannel] onHttpData, BUG, httpTaskId %u", response.id);
    return;
  }
  // Only the first answer of a request runs the header step. It has to come first, as the tests
  // below rely on the status it stores.
  if (!std::exchange(request->headerSeen, true)) onHttpHeader(*request, response);
  // Comes before the 2xx test, which would otherwise drop the 416 that announces an empty
  // resource.
  if (request->is01RangeRequest && saysEmpty(response)) {
    eraseHttpTask(response.id);  // no failure to report
    if (callback_ != nullptr) {
      callback_->OnHeaders(response.headers);
      callback_->OnEmptyResource();
    }
    return;
  }
  // The body of an error answer is not delivered. The request stays in the table, and
  // onHttpResponse reports the failure when it ends.
  if (!request->isStatus2xx()) return;
  if (request->is01RangeRequest) {
    // The headers were all we wanted, and a server that ignores the range would send the whole file.
    eraseHttpTask(response.id);
  } else if (request->isRangeIgnored()) {
    // The body starts at byte 0 of the resource, so storing it at the requested offset would
    // corrupt the data. Reporting comes before erasing, which destroys `*request`; after that, the
    // client's closing answer finds no request and the failure is not reported twice.
    handleHttpFailure(*request, static_cast<uint32_t>(request->statusCode));
    eraseHttpTask(response.id);
  } else if (response.data) {
    deliverBody(*request, response);
  }
}

void NormalHttpEntry::onHttpHeader(HttpTask& request, const http_client::_HttpResponse& response) {
  LOG_DEBUG("[httpChannel] onHttpHeader, httpTaskId %u taskId %u statusCode %u", response.id, task_id_,
            response.status);
  request.statusCode = response.status;
  // An answer without a known length stops here too, so neither its size nor its headers reach the
  // callback.
  if (!request.isStatus2xx() || response.contentLength < 0) return;
  request.contentLength = static_cast<uint64_t>(response.contentLength);
  request.edgeType = Utils::strToUint32(headerValue(response.headers, "x-sdk-edge"));
  request.redirectCost = response.redirectCost;
  request.firstPacketCost = response.firstPktCost;
  // Comes after the edge type is set, which selects the counters, and before the callback test, so
  // that it is counted either way.
  stats_.AccountHeaderStats(request, nowMs());
  if (callback_ == nullptr) return;

  const std::string_view contentRange = headerValue(response.headers, "Content-Range");
  if (!contentRange.empty()) {
    const size_t slash = contentRange.find('/');
    if (slash == std::string_view::npos) {
      LOG_ERROR(
          "[httpChannel] onHttpHeader head error format, httpTaskId %u taskdId %u statusCode %u content-range: %s",
          response.id, task_id_, response.status, contentRange);
      return;
    }
    // "bytes 0-0/5000" yields 5000. The size is reported before the headers.
    callback_->OnFileSize(Utils::strToUint64(contentRange.substr(slash + 1)));
  }
  callback_->OnHeaders(response.headers);
}

void NormalHttpEntry::deliverBody(HttpTask& request, const http_client::_HttpResponse& response) {
  PacketDataPara packet;
  // Taken before `nextOffset` moves on. If a request from 1000 gets 400 bytes, they go out at 1000
  // and the next piece at 1400.
  packet.offset = request.nextOffset;
  // A view into the response's buffer, not a copy. It ends with the response, which limits how
  // long a receiver may use it.
  packet.data = response.data->view();
  packet.recvType = request.isResend ? PacketRecvType::kHttpResend : PacketRecvType::kHttp;

  request.receivedBytes += packet.data.size();
  request.nextOffset += packet.data.size();
  stats_.AccountDataStats(request, packet.data.size());
  LOG_DEBUG("[httpChannel] onHttpData, httpTaskId %u taskId %u resId %s dataLen %lu sha1 %s", response.id, task_id_,
            task_.description().resId, packet.data.size(), Misc::shaHexIfEnabled(packet.data));
  if (callback_ != nullptr) callback_->OnRangeData(request.downloaderType(), packet, sub_cache_id_);
}

void NormalHttpEntry::onHttpResponse(uint32_t httpTaskId, HttpError errCode, const common::PieceStat& stat,
                                     int httpCode) {
  const HttpTask* request = getHttpTask(httpTaskId);
  if (request == nullptr) {
    LOG_WARN("[httpChannel] onHttpResponse, BUG, httpTaskId %u", httpTaskId);
    return;
  }
  stats_.WriteFlowFields(*request, stat);
  // The client's own error is judged first, then the status. A 2xx header already seen settles the
  // matter; otherwise `httpCode` must lie from 200 to 399, so a 204 without a body gets past that
  // test.
  if (errCode != HttpError::kSuccess) {
    handleHttpFailure(*request, static_cast<uint32_t>(errCode));
  } else if ((!request->headerSeen || !request->isStatus2xx()) && (httpCode < 200 || httpCode >= 400)) {
    LOG_ERROR("[httpChannel] onHttpResponse http response is NOT 2XX, httpTaskId %u taskId %u statusCode %u",
              httpTaskId, task_id_, httpCode);
    handleHttpFailure(*request, static_cast<uint32_t>(httpCode));
  } else if (request->is01RangeRequest) {
    // A size request is erased at its first byte. This one had none (a 204, say), so it has told no size.
    handleHttpFailure(*request, static_cast<uint32_t>(httpCode));
  } else {
    handleHttpComplete(httpTaskId, *request, stat, httpCode);
  }
  // Has to be last, since the handlers above still read the request through a reference into the
  // table.
  eraseHttpTask(httpTaskId);
}

void NormalHttpEntry::handleHttpComplete(uint32_t httpTaskId, const HttpTask& request, const common::PieceStat& stat,
                                         int httpCode) {
  const uint32_t now = nowMs();
  stats_.AccountSuccessStats(request, stat, now);
  // Serves the log line below: 1,024,000 bytes in 500 ms come out as 2000 KB/s.
  const uint32_t cost = Utils::elapsed(request.startTime, now, 1);
  LOG_INFO(
      "[httpChannel] handleHttpComplete, httptaskid:%u taskid:%u errcode:%u contentLength %llu cost %u speed %uKB/s",
      httpTaskId, task_id_, httpCode, request.contentLength, cost,
      Utils::safeDiv64(request.contentLength * 1000 / 1024, cost, 0));
  if (callback_ != nullptr) callback_->OnRangeComplete(request.downloaderType(), request.rangeStart, request.rangeEnd);
}

void NormalHttpEntry::handleHttpFailure(const HttpTask& request, uint32_t code) {
  stats_.AccountFailedStats(request, code);
  if (callback_ == nullptr) return;
  // Names the whole range, even if part of its body has already been delivered. `code` may be a
  // client error or an HTTP status, both passed as one number.
  callback_->OnRangeFailed(request.downloaderType(), code, request.rangeStart, request.rangeEnd, sub_cache_id_);
}

}  // namespace kelt_pcdn::main_access
