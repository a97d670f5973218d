/*
 * Writes and reads the index record of a peer-side buffer field by field, in one order that both
 * directions must share, and starts a new record from its creator's values.
 */
#include "resbuffer/p2p/p2p_res_index.h"

namespace kelt_pcdn::main_access {

void P2PResIndexInfo::marshal(byteWire::Pack& pack) const {
  pack.push_uint8(ver).push_varstr32(resid);
  pack << extra1 << fileSize << extra2 << pieceSize << pieceCnt;
  pack.push_varstr32(bitmap).push_uint32(tail);
}

void P2PResIndexInfo::unmarshal(byteWire::Unpack& unpack) {
  unpack >> ver;
  resid = unpack.pop_varstr32();
  unpack >> extra1 >> fileSize >> extra2 >> pieceSize >> pieceCnt;
  bitmap = unpack.pop_varstr32();
  unpack >> tail;
}

ResBufferResult P2PResIndex::create(const std::string& path, const std::string& resid, uint64_t fileSize,
                                    uint64_t extra1, uint64_t extra2, uint32_t pieceSize, uint32_t pieceCnt) {
  // startRecord() is not handed the extras, so they are put into the record here.
  info_.extra1 = extra1;
  info_.extra2 = extra2;
  startRecord(path, resid, fileSize, pieceSize, pieceCnt);
  return {};
}

}  // namespace kelt_pcdn::main_access
