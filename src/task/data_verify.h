#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "http_client/http_client.h"

namespace kelt_pcdn::main_access {

// The verification list of one resource: "check;check;...;pieceSize", one check to a piece. Until it is there, and
// for a piece without a usable check, every piece passes. A fetch that fails is made again, but only when someone asks:
// a new start of the file asks at once, and a task that waits for the list after a pause that doubles with each
// failure in a row, from 1 s to 30 s.
//
// The answer arrives on "pcdn_http" under the HTTP client's lock, so the client is never called under ours. Any thread
// may check a piece.
class DataVerify final : public http_client::IHttpCallback, public std::enable_shared_from_this<DataVerify> {
 public:
  static constexpr uint32_t kFirstRetryPauseMs = 1000;
  static constexpr uint32_t kMaxRetryPauseMs = 30000;

  // Asks the verification server of the running engine. Without one, the fetch fails at once.
  void startDownload(const std::string& fileName);
  // After a failed fetch, fetches again: at once, or once the pause after the failure is over by `now`.
  void fetchAgainIfFailed();
  void fetchAgainWhenDue(uint32_t now);
  // A fetch that is cancelled counts as failed, but adds nothing to the pause.
  void cancelHttp();

  bool isReady() const;
  // The last fetch ended without a usable list, and no other runs.
  bool hasFailed() const;
  // True also while the piece size is unknown.
  bool isPieceSizeMatch(uint64_t size) const;
  // A check of 8 characters is the tail of the piece's SHA-1.
  bool verifyPieceSha1(uint32_t pieceIndex, std::string_view piece) const;
  // A check of 2, 4 or 8 characters is the tail of the decimal sum of the piece's bytes.
  bool verifyPieceSum(uint32_t pieceIndex, std::string_view piece) const;

  void OnHttpResponse(const std::shared_ptr<http_client::_HttpResponse>& response) override;
  void OnTlsError(uint32_t /*id*/, http_client::TlsErrno /*code*/) override {}
  void OnHttpDone(uint32_t id, http_client::HttpError error, const std::string& reason, int status,
                  const common::PieceStat& stat) override;

 private:
  // Under the lock: true for the one caller that is to send the request.
  bool claimRetry(std::optional<uint32_t> now);
  void sendRequest();
  // Under the lock.
  bool isOwnRequest(uint32_t id) const;
  void endFetch(uint32_t id, bool addsToPause);
  uint32_t retryPauseMs() const;
  void parseList(std::string_view list);
  // Empty for a piece that the list does not have.
  std::string entryOf(uint32_t pieceIndex) const;

  mutable CriticalSection lock_;
  std::string file_name_;
  // Also before the first request is sent: its answer may come before AddRequest() has told us its id.
  bool fetching_ = true;
  uint32_t request_id_ = http_client::kInvalidRequestId;  // of the running fetch, once AddRequest() has told it
  uint32_t ended_id_ = http_client::kInvalidRequestId;    // of the last fetch: what it still delivers is not ours
  uint32_t failures_ = 0;                                 // in a row
  uint32_t failed_at_ms_ = 0;
  std::string body_;
  uint64_t expected_length_ = 0;
  uint64_t piece_size_ = 0;  // 0 without a list
  std::vector<std::string> entries_;
};

}  // namespace kelt_pcdn::main_access
