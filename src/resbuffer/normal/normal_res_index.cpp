#include "resbuffer/normal/normal_res_index.h"

namespace kelt_pcdn::main_access {

void NormalResIndexInfo::marshal(byteWire::Pack& pack) const {
  pack.push_uint8(ver).push_varstr32(resid);
  pack << fileSize << pieceSize << pieceCnt;
  pack.push_varstr32(bitmap).push_uint32(tail);
}

void NormalResIndexInfo::unmarshal(byteWire::Unpack& unpack) {
  unpack >> ver;
  resid = unpack.pop_varstr32();
  unpack >> fileSize >> pieceSize >> pieceCnt;
  bitmap = unpack.pop_varstr32();
  unpack >> tail;
}

ResBufferResult NormalResIndex::create(const std::string& path, const std::string& resid, uint64_t fileSize,
                                       uint32_t pieceSize, uint32_t pieceCnt) {
  if (ResBufferResult result = open(path, platform::File::Mode::kOpenOrCreate, "create"); !result.ok()) return result;
  startRecord(path, resid, fileSize, pieceSize, pieceCnt);
  if (!flushFile()) return {.fatal = true, .code = ResBufferResult::kFailed, .message = "flush file failed"};
  return {};
}

void NormalResIndex::updateBitmap(std::string_view bytes) {
  info_.bitmap = bytes;
  flushFile();
}

void NormalResIndex::updateBitmapPiece(std::string_view bytes, uint32_t piece) {
  if (info_.bitmap.size() != bytes.size()) {
    updateBitmap(bytes);
  } else if (const uint32_t index = piece / 8; index < bytes.size()) {
    flushBitmapByte(index, bytes[index]);
  }
}

}  // namespace kelt_pcdn::main_access
