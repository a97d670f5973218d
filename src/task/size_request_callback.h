#pragma once

#include <cstdint>

#include "task/downloader_callback.h"

namespace kelt_pcdn::main_access {

// Stands between a task and the HTTP entry that asks the origin for the size of an open range. The tracker may tell
// the size first and move the task to its peers while the origin has not answered yet. The origin's answer must still
// be heard then, since a size that differs means another version of the resource; everything else of that request no
// longer concerns the task, whose size is known. Lives on "pcdn_main".
class SizeRequestCallback final : public DownloaderCallback {
 public:
  explicit SizeRequestCallback(DownloaderCallback& task) : task_(task) {}

  // From now on only the size and the headers pass.
  void onTaskMovedOn() { moved_on_ = true; }

  void OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) override {
    if (!moved_on_) task_.OnRangeData(type, packet, subCacheId);
  }
  void OnRangeFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end, uint32_t subCacheId) override {
    if (!moved_on_) task_.OnRangeFailed(type, code, start, end, subCacheId);
  }
  void OnRangeComplete(eDownloaderType type, uint64_t start, uint64_t end) override {
    if (!moved_on_) task_.OnRangeComplete(type, start, end);
  }
  void OnTlsError(http_client::TlsErrno tlsErrno) override {
    if (!moved_on_) task_.OnTlsError(tlsErrno);
  }
  void OnFileSize(uint64_t size) override { task_.OnFileSize(size); }
  void OnEmptyResource() override { task_.OnEmptyResource(); }
  void OnHeaders(const http_client::Headers& headers) override { task_.OnHeaders(headers); }

 private:
  DownloaderCallback& task_;
  bool moved_on_ = false;
};

}  // namespace kelt_pcdn::main_access
