#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resbuffer/res_index.h"

namespace kelt_pcdn::main_access {

/// Little-endian, texts behind a u32 length:
///   u8 ver, text resid, u64 extra1, u64 fileSize, u64 extra2, u32 pieceSize, u32 pieceCnt, text bitmap, u32 tail
struct P2PResIndexInfo final : ResIndexInfo {
  void marshal(byteWire::Pack& pack) const override;
  void unmarshal(byteWire::Unpack& unpack) override;

  // Stored for the creator, and not looked at.
  uint64_t extra1 = 0;
  uint64_t extra2 = 0;
};

/// The index of a peer-side buffer. It lives in memory: only load() opens a file, and only flushFile() writes it.
class P2PResIndex final : public ResIndex {
 public:
  P2PResIndex() : ResIndex("[P2PResIndex]") {}
  ~P2PResIndex() override { print(); }

  ResBufferResult create(const std::string& path, const std::string& resid, uint64_t fileSize, uint64_t extra1,
                         uint64_t extra2, uint32_t pieceSize, uint32_t pieceCnt);
  void setBitmap(std::string_view bytes) { info_.bitmap = bytes; }

  const P2PResIndexInfo& info() const { return info_; }

 private:
  ResIndexInfo& record() override { return info_; }

  P2PResIndexInfo info_;
};

}  // namespace kelt_pcdn::main_access
