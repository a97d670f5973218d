#pragma once

#include <cstdint>
#include <map>

#include "transfer/bw_composition.h"
#include "transfer/link_host.h"

namespace kelt_pcdn::p2plib {

class Bitmap;
class PieceProcessor;

// Sorts the bytes of one link by what became of them, and reports that once, when the link ends.
// Lives with its link.
class BwCompositionHelper {
 public:
  BwCompositionHelper(const P2PReqInner& req, LinkHost& host) : req_(req), host_(host) {}

  // Bytes handed over, from first sendings and from resent packets.
  void AddBytes(uint32_t normal, uint32_t resend);
  void SetPieceFailType(uint32_t pieceId, BwcType type) { piece_fail_type_[pieceId] = type; }

  // `failure` is the link's own account of why it did not complete.
  void Finish(TaskResult result, BwcType failure, const Bitmap& bitmap, const PieceProcessor& pieces);

 private:
  void bookUnfinished(bool cancelled, BwcType failure, const Bitmap& bitmap, const PieceProcessor& pieces);

  const P2PReqInner& req_;
  LinkHost& host_;
  bool reported_ = false;
  BwComposition composition_;
  std::map<uint32_t, BwcType> piece_fail_type_;
};

}  // namespace kelt_pcdn::p2plib
