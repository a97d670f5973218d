#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/task_scope.h"
#include "http_client/http_types.h"
#include "task/entries/base_entry.h"
#include "task/entries/http_entry_stats.h"
#include "task/entries/http_task.h"

namespace kelt_pcdn::main_access {

// The entry that asks the content's origin or CDN. The engine's tasks use it only to learn the size of an open-ended
// range; given a window in the cache it fetches ranges as well.
//
// Lives on "pcdn_main". The HTTP client calls it on "pcdn_http", where it only posts. The client does not own it:
// a request is cancelled when it leaves the entry's table, and no callback follows a cancel.
class NormalHttpEntry : public BaseEntry, private http_client::IHttpCallback {
 public:
  NormalHttpEntry(BaseTask& task, DownloaderCallback* callback);
  ~NormalHttpEntry() override;

  bool StartDownload() override;
  void StopChain() override;
  void PauseChain() override;
  bool IsChainIdle() const override;
  bool RequestFileSize() override;
  // Not 0 when the request was started.
  int StartRangeDownload(const DownRange& range) override;
  void StopAllTasks() override;
  bool IsPeerEntry() const override { return false; }
  const char* GetEntryType() const override { return "http_entry"; }

  // The requests in flight.
  uint32_t linkNum() const { return static_cast<uint32_t>(http_tasks_.size()); }
  std::string buildUserAgent(bool isResend, bool isUrgent) const;

 protected:
  virtual uint32_t GetMaxRecvSpeed() const { return DownRange::kUnlimited; }
  virtual bool needStartHttp();
  virtual bool IsRedirectAllowed() const { return true; }

  DownRange describe(CacheRange range) const;
  // Makes `id` the current sub-cache, and answers its range.
  CacheRange switchSubCache(uint32_t id);
  // In bytes per millisecond, for every request in flight.
  void SetRecvLimitSpeed(uint32_t limit);

 private:
  enum class RangeStart { kStarted, kNoMore, kRefused };

  int64_t requestsToStart(bool nextIsBusy) const;
  RangeStart downloadRange();
  CacheRange takeOverUnfinishedRange();
  http_client::_HttpRequest buildRequest(const DownRange& range);
  void createHttpTask(uint32_t httpTaskId, const DownRange& range);
  HttpTask* getHttpTask(uint32_t httpTaskId);
  void eraseHttpTask(uint32_t httpTaskId);

  // On "pcdn_http".
  void OnHttpResponse(const std::shared_ptr<http_client::_HttpResponse>& response) override;
  void OnTlsError(uint32_t /*id*/, http_client::TlsErrno /*code*/) override {}
  void OnHttpDone(uint32_t id, http_client::HttpError errCode, const std::string& errReason, int httpCode,
                  const common::PieceStat& stat) override;

  void onHttpData(const http_client::_HttpResponse& response);
  void onHttpHeader(HttpTask& request, const http_client::_HttpResponse& response);
  void deliverBody(HttpTask& request, const http_client::_HttpResponse& response);
  void onHttpResponse(uint32_t httpTaskId, http_client::HttpError errCode, const common::PieceStat& stat, int httpCode);
  void handleHttpComplete(uint32_t httpTaskId, const HttpTask& request, const common::PieceStat& stat, int httpCode);
  void handleHttpFailure(const HttpTask& request, uint32_t code);

  DownloaderCallback* callback_;  // may be null
  HttpEntryStats stats_;
  std::map<uint32_t, HttpTask> http_tasks_;  // by the HTTP client's request id
  bool redirect_allowed_ = true;
  bool redirect_refusal_sent_ = false;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
