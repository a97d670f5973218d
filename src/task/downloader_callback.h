#pragma once

#include <cstdint>

#include "http_client/http_types.h"

namespace kelt_pcdn::main_access {

struct PacketDataPara;

// The kind of entry that reports data or a result.
enum class eDownloaderType : uint32_t {
  kHttp = 0,
  kDirect = 1,  // "zhilian"
  kDr = 2,
  kSeed = 3,
  kP2pNode = 4,
  kPcdnNode = 5,
  kPcdnNodeAlt = 6,  // treated as kPcdnNode everywhere
};

// Where bytes came from. It is stored with every cache write and travels with every completed block.
enum class DataRecvType : int {
  kAll = 0,  // in a query: the total of all sources
  kPcdn = 1,
  kPcdnResend = 2,
  kP2p = 3,
  kP2pResend = 4,
  kSeed = 5,
  kSeedResend = 6,
  kHttp = 7,
  kHttpResend = 8,
  kDirect = 9,
  kDirectResend = 10,
  kDr = 11,
  kDrResend = 12,
};
inline constexpr int kDataRecvTypeCount = 13;

// What an entry says of the bytes that it hands to its task (PacketDataPara::recvType).
enum class PacketRecvType : uint32_t {
  kHttp = 0,
  kHttpResend = 1,
  kPcdn = 2,
  kPcdnResend = 3,
  kP2p = 4,
  kP2pResend = 5,
};

// How an entry reports to its task, on the engine thread. Data, size and headers are handled at once; the three
// results one turn later, so an entry may report them while it walks its own tables.
class DownloaderCallback {
 public:
  virtual ~DownloaderCallback() = default;

  virtual void OnRangeData(eDownloaderType type, const PacketDataPara& packet, uint32_t subCacheId) = 0;
  virtual void OnRangeFailed(eDownloaderType type, uint32_t code, uint64_t start, uint64_t end,
                             uint32_t subCacheId) = 0;
  virtual void OnRangeComplete(eDownloaderType type, uint64_t start, uint64_t end) = 0;
  // A size of 0 says that none is known.
  virtual void OnFileSize(uint64_t size) = 0;
  // The origin says that the resource has no bytes at all.
  virtual void OnEmptyResource() = 0;
  virtual void OnHeaders(const http_client::Headers& headers) = 0;
  virtual void OnTlsError(http_client::TlsErrno tlsErrno) = 0;
};

}  // namespace kelt_pcdn::main_access
