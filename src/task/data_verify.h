#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "http_client/http_client.h"

namespace kelt_pcdn::main_access {

// The verification list of one resource: "check;check;...;pieceSize", one check to a piece. It is fetched once and
// never again; until it is there, and for a piece without a usable check, every piece passes.
//
// The answer arrives on "pcdn_http" under the HTTP client's lock, so the client is never called under ours. Any thread
// may check a piece.
class DataVerify final : public http_client::IHttpCallback, public std::enable_shared_from_this<DataVerify> {
 public:
  // Asks the verification server of the running engine; does nothing without one.
  void startDownload(const std::string& fileName);
  void cancelHttp();

  bool isReady() const;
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
  bool isOwnRequest(uint32_t id) const;
  void parseList(std::string_view list);
  // Empty for a piece that the list does not have.
  std::string entryOf(uint32_t pieceIndex) const;

  mutable CriticalSection lock_;
  uint32_t request_id_ = http_client::kInvalidRequestId;
  bool ended_ = false;  // the request is done or cancelled
  std::string body_;
  uint64_t expected_length_ = 0;
  uint64_t piece_size_ = 0;  // 0 without a list
  std::vector<std::string> entries_;
};

}  // namespace kelt_pcdn::main_access
