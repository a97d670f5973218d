#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "resbuffer/normal/normal_res_buffer.h"
#include "testnet/content.h"

namespace kelt_pcdn::main_access {

inline constexpr uint32_t kPiece = 32768;

inline void storePiece(NormalResBuffer& buffer, const std::string& contentName, uint32_t piece) {
  const uint64_t offset = buffer.geometry().pieceOffset(piece);
  const std::string bytes = testnet::Content(contentName).bytes(offset, buffer.geometry().pieceLength(piece));
  ASSERT_TRUE(buffer.PutData(bytes, offset).ok());
  buffer.updateBitmapPiece(piece);
  buffer.updateOffsetInfo();
}

/// Leaves the temporary files of a download that was interrupted with these pieces stored.
inline void leavePartialDownload(const NormalResInfo& info, const std::string& contentName, uint64_t size,
                                 const std::vector<uint32_t>& pieces) {
  NormalResBuffer buffer(info);
  ASSERT_TRUE(buffer.initResBuffer(/*resume=*/false).ok());
  ASSERT_TRUE(buffer.updateResBuffer(size).ok());
  for (const uint32_t piece : pieces) storePiece(buffer, contentName, piece);
}

/// While it lives, no file of this process grows beyond `bytes`: a write across the limit is short, the next fails.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    const rlimit limit{bytes, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit before_{};
  void (*handler_)(int) = std::signal(SIGXFSZ, SIG_IGN);
};

}  // namespace kelt_pcdn::main_access
