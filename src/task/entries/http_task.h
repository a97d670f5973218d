#pragma once

#include <cstdint>

#include "task/downloader_callback.h"

namespace kelt_pcdn::main_access {

// What an HTTP entry knows of one request in flight.
struct HttpTask {
  bool isStatus2xx() const { return statusCode >= 200 && statusCode < 300; }
  // The body begins with the resource's first byte, and another was asked for.
  bool isRangeIgnored() const { return statusCode == 200 && nextOffset != receivedBytes; }
  uint64_t rangeLength() const { return rangeEnd - rangeStart + 1; }
  // An edge type that we do not know passes for plain HTTP.
  eDownloaderType downloaderType() const {
    const bool known = edgeType <= static_cast<uint32_t>(eDownloaderType::kDr);
    return known ? static_cast<eDownloaderType>(edgeType) : eDownloaderType::kHttp;
  }

  uint32_t startTime = 0;
  uint64_t rangeStart = 0;
  uint64_t rangeEnd = 0;
  uint64_t nextOffset = 0;  // of the next byte of the body, within the resource
  bool is01RangeRequest = false;
  bool isResend = false;

  // From the response.
  bool headerSeen = false;
  int32_t statusCode = 200;
  uint64_t contentLength = 0;
  uint64_t receivedBytes = 0;
  uint32_t edgeType = 0;  // "x-sdk-edge"
  uint32_t redirectCost = 0;
  uint32_t firstPacketCost = 0;
};

}  // namespace kelt_pcdn::main_access
