#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/mem_buffer.h"
#include "base/signals.h"
#include "transfer/bitmap.h"
#include "transfer/bw_composition_helper.h"
#include "transfer/link_host.h"
#include "transfer/pkt_data.h"

namespace kelt_pcdn::p2plib {

// A piece that has some of its packets. In the masks, bit n stands for packet n.
struct PieceInfo {
  bool hasGap() const { return bitmap != firstPackets(maxPktId + 1); }

  uint32_t firstRecvStamp = 0;
  uint32_t recvSize = 0;
  uint32_t maxPktId = 0;
  uint32_t bitmap = 0;  // Received.
  std::array<uint32_t, kPacketsPerPiece> recvStamps{};

  uint32_t pending = 0;                        // Received and not yet handed over.
  std::shared_ptr<common::MemBuffer> storage;  // The pending packets, each in its place.

  uint32_t ackCount = 0;
  uint32_t lastAckStamp = 0;
  uint32_t ackedMaxPktId = 0;
};

// Checks and stores the packets of one link, hands them on in gapless runs, and keeps what the
// acknowledgements are made from. Lives with its link, on "pcdn_udp".
//
// A payload is copied into its piece's storage, and a piece that arrived between two hand-overs is
// passed on as it lies. Only the runs of a damaged or slow piece are copied a second time.
class PieceProcessor {
 public:
  PieceProcessor(const P2PReqInner& req, Bitmap& bitmap, BwCompositionHelper& composition, LinkHost& host)
      : req_(req), bitmap_(bitmap), composition_(composition), host_(host) {}
  ~PieceProcessor();

  void Init(uint32_t now);

  // Whether the packet lies on the range's grid and has exactly the length due there.
  bool CheckDataPara(const PktData& pkt);
  // Stores a packet that passed the check. True when it completed its piece, which has then been
  // handed over and wants OnPieceComplete.
  bool PushPktData(const PktData& pkt, uint32_t now);
  void OnPieceComplete(uint32_t pieceId, uint32_t now);
  // Hands the pending packets over when there are enough or they have waited long enough.
  void CheckPostData(uint32_t now, bool force = false);
  void OnTimeout(uint32_t tick, uint32_t now) const;

  // A message came from the peer; the count travels with the next hand-over.
  void countMessage() { ++msg_count_; }
  uint32_t lastPostStamp() const { return last_post_stamp_; }
  void setLastPostStamp(uint32_t now) { last_post_stamp_ = now; }

  // Null for a piece without a packet. A loss that no acknowledgement has covered yet entitles the
  // piece to a new series of them.
  const PieceInfo* GetPieceAckInfo(uint32_t pieceId);
  void MarkPieceAcked(uint32_t pieceId, uint32_t now);
  // 0 also when only the piece's 32nd packet is missing.
  uint32_t GetFirstMissingPkt(uint32_t pieceId) const;

  bool IsComplete() const { return req_.rangeEnd != P2PReq::kOpenEnd && total_recv_size_ >= req_.rangeLen; }
  uint32_t GetPieceSize(uint32_t pieceId) const;
  uint32_t GetPieceRemainSize(uint32_t pieceId) const;
  // Of the whole range.
  uint32_t GetRemainSize() const { return bitmap_.GetRangeLen() - total_recv_size_; }
  uint32_t GetPostedSize() const { return posted_size_; }
  uint32_t GetPendingSize() const { return total_recv_size_ - posted_size_; }
  uint32_t lastPiecePktNum() const { return packetsIn(GetPieceSize(lastPieceId())); }

  void countDuplicate(const PktData& pkt);

  // p2p task id, absolute offset, the bytes, and the messages received since the previous run.
  signals::Signal<uint32_t, uint64_t, const std::shared_ptr<common::MemBuffer>&, uint64_t> dataSignal;

 private:
  // Neighbouring pending packets of one piece.
  struct Stretch {
    const PieceInfo* piece;
    uint32_t position;  // In the range.
    uint32_t length;
  };

  uint32_t lastPieceId() const { return req_.pieceNum - 1; }
  void count(P2pStat field, uint64_t value) { host_.stats().add(field, value, req_.isP2P); }
  void store(PieceInfo& piece, const PktData& pkt, uint32_t now);
  bool isPostDue(uint32_t now) const;
  void postPending();
  void postRun(const std::vector<Stretch>& run);
  static std::shared_ptr<common::MemBuffer> bytesOf(const std::vector<Stretch>& run);

  const P2PReqInner& req_;
  Bitmap& bitmap_;
  BwCompositionHelper& composition_;
  LinkHost& host_;

  std::map<uint32_t, PieceInfo> pieces_;
  uint32_t total_recv_size_ = 0;
  uint32_t posted_size_ = 0;
  uint32_t pending_packets_ = 0;
  uint32_t pending_resent_size_ = 0;
  uint32_t last_post_stamp_ = 0;
  uint64_t msg_count_ = 0;
};

}  // namespace kelt_pcdn::p2plib
