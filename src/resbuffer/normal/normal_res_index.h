#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resbuffer/res_index.h"

namespace kelt_pcdn::main_access {

/// Little-endian, texts behind a u32 length:
///   u8 ver, text resid, u64 fileSize, u32 pieceSize, u32 pieceCnt, text bitmap, u32 tail
struct NormalResIndexInfo final : ResIndexInfo {
  void marshal(byteWire::Pack& pack) const override;
  void unmarshal(byteWire::Unpack& unpack) override;
};

/// The index file of a whole-file download: the file's geometry, and which of its pieces are on disk.
class NormalResIndex final : public ResIndex {
 public:
  NormalResIndex() : ResIndex("[NormalResIndex]") {}
  ~NormalResIndex() override { print(); }

  /// Writes a record without pieces, to the open file if there is one.
  ResBufferResult create(const std::string& path, const std::string& resid, uint64_t fileSize, uint32_t pieceSize,
                         uint32_t pieceCnt);

  // A write that fails leaves an index that claims too little, which is safe; the next one makes up for it.
  void updateBitmap(std::string_view bytes);
  /// For a bitmap that has gained only `piece` since the last update: writes one byte.
  void updateBitmapPiece(std::string_view bytes, uint32_t piece);

  const NormalResIndexInfo& info() const { return info_; }

 private:
  ResIndexInfo& record() override { return info_; }

  NormalResIndexInfo info_;
};

}  // namespace kelt_pcdn::main_access
