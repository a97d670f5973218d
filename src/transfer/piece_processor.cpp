/*
 * Checks a peer's packets, gathers them into pieces and emits them through dataSignal as gapless
 * runs of bytes. A packet goes through CheckDataPara and then PushPktData, which stores it and may
 * start a hand-over; when that returns true, OnPieceComplete marks the piece and drops its record.
 * Between calls, pending_packets_ matches the pending bits of the records, and total_recv_size_
 * minus posted_size_ is what still waits.
 */
#include "transfer/piece_processor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/utils.h"

namespace kelt_pcdn::p2plib {

using main_access::ConfigKey;

namespace {

// Every piece with a pending packet holds a whole piece of storage. Were a pushed batch size
// taken as it came, a peer that sends one packet to each piece would make that grow with the range.
constexpr uint32_t kMaxHandOverPackets = 1024;

}  // namespace

PieceProcessor::~PieceProcessor() {
  if (GetPendingSize() != 0) count(P2pStat::kNeverPostedBytes, GetPendingSize());
}

// Starts the hand-over interval. With the stamp left at 0, isPostDue would measure from there and
// could find the very first packet overdue.
void PieceProcessor::Init(uint32_t now) {
  last_post_stamp_ = now;
  LOG_DEBUG("[task] PieceProcessor init, taskId %u lastPieceId %u lastPieceSize %u lastPiecePktNum %u", req_.taskId,
            lastPieceId(), GetPieceSize(lastPieceId()), lastPiecePktNum());
}

// Everything behind this check relies on it: for its memory safety, and for never giving the host
// a misplaced byte.
bool PieceProcessor::CheckDataPara(const PktData& pkt) {
  count(P2pStat::kPacketsChecked, 1);
  // The bound comes first because the subtraction would wrap for a position past the end. In a
  // range of two packets plus 100 bytes, position 2 * kPacketSize takes exactly 100 bytes. An
  // empty payload fails, as at least one byte is due.
  if (pkt.position < req_.rangeLen && pkt.position % kPacketSize == 0 &&
      pkt.data.size() == std::min<uint64_t>(kPacketSize, req_.rangeLen - pkt.position)) {
    return true;
  }
  count(P2pStat::kRefusedBytes, pkt.data.size());
  count(P2pStat::kPacketsRefused, 1);
  LOG_WARN("[task] checkDataPara failed, taskid:%u pieceId %u lastPieceId %u recvType %u  p2ptaskid:%u pktId %u",
           req_.p2pTaskId, pkt.pieceId(), lastPieceId(), pkt.resent, pkt.p2pTaskId, pkt.pktId());
  return false;
}

bool PieceProcessor::PushPktData(const PktData& pkt, uint32_t now) {
  const auto pieceId = static_cast<uint32_t>(pkt.pieceId());
  PieceInfo& piece = pieces_[pieceId];
  // Turning a repeat away here keeps recvSize exact, and the test for completeness below compares
  // it for equality. The caller gets false, as for a piece that is still short.
  if ((piece.bitmap & (1U << pkt.pktId())) != 0) {
    countDuplicate(pkt);
    return false;
  }
  store(piece, pkt, now);
  const bool complete = piece.recvSize == GetPieceSize(pieceId);
  CheckPostData(now, complete);
  LOG_DEBUG(
      "[p2pData] pushData, p2p_task_id %u resId %s pieceId %u pktId %u seq %u from %u dataLen %u totalRecvSize %llu "
      "lastRecvPktStamp %u isComplete %u",
      req_.p2pTaskId, req_.resId, pieceId, pkt.pktId(), pkt.seq(), pkt.resent, pkt.data.size(), total_recv_size_, now,
      complete);
  return complete;
}

void PieceProcessor::store(PieceInfo& piece, const PktData& pkt, uint32_t now) {
  const uint32_t pktId = pkt.pktId();
  const uint32_t bit = 1U << pktId;
  const auto size = static_cast<uint32_t>(pkt.data.size());

  // Storage is missing for a new piece and again after each hand-over. Its full length is set at
  // once, so packets may land in any order.
  if (!piece.storage) {
    const uint32_t pieceSize = GetPieceSize(static_cast<uint32_t>(pkt.pieceId()));
    piece.storage = std::make_shared<common::MemBuffer>(pieceSize);
    piece.storage->setLength(pieceSize);
  }
  std::memcpy(piece.storage->readPtr() + pktId * kPacketSize, pkt.data.data(), size);

  if (piece.bitmap == 0) piece.firstRecvStamp = now;
  // For packet 0 the shifted bit is 0, so recvStamps is not read below its start.
  if ((piece.bitmap & (bit >> 1)) != 0) {
    count(P2pStat::kPacketGapHistogram, Utils::elapsed(piece.recvStamps[pktId - 1], now, 1));
  }
  piece.recvStamps[pktId] = now;
  piece.recvSize += size;
  piece.maxPktId = std::max(piece.maxPktId, pktId);
  piece.bitmap |= bit;
  piece.pending |= bit;

  total_recv_size_ += size;
  ++pending_packets_;
  if (pkt.resent) pending_resent_size_ += size;
}

void PieceProcessor::countDuplicate(const PktData& pkt) {
  count(P2pStat::kDuplicateBytes, pkt.data.size());
  if (pkt.resent) count(P2pStat::kDuplicateResentBytes, pkt.data.size());
}

// PushPktData forces the hand-over before it reports completion, so no pending packet is lost with
// the erased record.
void PieceProcessor::OnPieceComplete(uint32_t pieceId, uint32_t now) {
  bitmap_.SetDownloaded(pieceId);
  const auto found = pieces_.find(pieceId);
  if (found == pieces_.end()) {
    LOG_DEBUG("[p2pData] onPieceComplete, but No pieceId %u", pieceId);
    return;
  }
  LOG_DEBUG("[p2pData] onPieceComplete, taskId %u resId %s pieceId %u offset %llu recvSize %u cost %u", req_.taskId,
            req_.resId, pieceId, pieceOffset(pieceId), found->second.recvSize,
            Utils::elapsed(found->second.firstRecvStamp, now, 1));
  pieces_.erase(found);
}

void PieceProcessor::CheckPostData(uint32_t now, bool force) {
  if (pending_packets_ == 0 || !(force || isPostDue(now))) return;

  const uint32_t size = GetPendingSize();
  count(P2pStat::kPostedBytes, size);
  count(P2pStat::kPostedResentBytes, pending_resent_size_);
  composition_.AddBytes(size - pending_resent_size_, pending_resent_size_);
  posted_size_ += size;
  // The counters are settled before postPending emits, so a dataSignal handler finds the pending
  // size at 0.
  pending_packets_ = 0;
  pending_resent_size_ = 0;
  last_post_stamp_ = now;
  postPending();
}

bool PieceProcessor::isPostDue(uint32_t now) const {
  const main_access::ServerConfig& config = host_.config();
  // A configured count of 0 makes every packet due. The unsigned difference holds across a wrap of
  // the clock: from 0xFFFFFFFB to 5 it is 10 ms.
  return pending_packets_ >= std::min(config.GetConfig(ConfigKey::kHandOverPackets), kMaxHandOverPackets) ||
         now - last_post_stamp_ >= config.GetConfig(ConfigKey::kHandOverIntervalMs);
}

// In ascending order. A gap ends a run; the border between two pieces does not.
void PieceProcessor::postPending() {
  std::vector<Stretch> run;
  for (auto& [pieceId, piece] : pieces_) {
    while (piece.pending != 0) {
      // Each turn takes the lowest group of set bits: pending 0b110110 gives first 1 and end 3,
      // leaves 0b110000, and then gives 4 and 6.
      const uint32_t first = std::countr_zero(piece.pending);
      const uint32_t end = first + std::countr_one(piece.pending >> first);
      piece.pending &= ~firstPackets(end);

      const auto position = static_cast<uint32_t>(packetOffset(pieceId, first));
      if (!run.empty() && run.back().position + run.back().length != position) postRun(std::exchange(run, {}));
      run.push_back({&piece, position, std::min(end * kPacketSize, GetPieceSize(pieceId)) - first * kPacketSize});
    }
  }
  // A run is left here because CheckPostData returns early without pending packets; postRun reads
  // run.front() and needs one.
  postRun(run);
  // Has to wait for the last postRun, which still reads the storages through Stretch::piece. The
  // records stay, with the masks and stamps that acknowledgements need.
  for (auto& entry : pieces_) entry.second.storage.reset();
}

// The first run of a hand-over carries the message count and the others 0, so the sum over all
// runs is right.
void PieceProcessor::postRun(const std::vector<Stretch>& run) {
  dataSignal(req_.p2pTaskId, req_.rangeBegin + run.front().position, bytesOf(run), std::exchange(msg_count_, 0));
}

std::shared_ptr<common::MemBuffer> PieceProcessor::bytesOf(const std::vector<Stretch>& run) {
  const Stretch& head = run.front();
  if (run.size() == 1 && head.length == head.piece->storage->length()) return head.piece->storage;

  auto bytes = std::make_shared<common::MemBuffer>(run.back().position - head.position + run.back().length);
  for (const Stretch& stretch : run) {
    bytes->append(stretch.piece->storage->view().substr(stretch.position % kPieceSize, stretch.length));
  }
  return bytes;
}

void PieceProcessor::OnTimeout(uint32_t tick, uint32_t now) const {
  constexpr uint32_t kTicksPerLog = 5;
  if (tick % kTicksPerLog != 0) return;
  for (const auto& [pieceId, piece] : pieces_) {
    LOG_INFO(
        "[curStat] taskId %u, pieceProcessor lastPieceId %u pieceId %u recvSize %u recvPktNum %zu bitmap %u "
        "pieceRecvCost %u",
        req_.taskId, lastPieceId(), pieceId, piece.recvSize, std::popcount(piece.bitmap), piece.bitmap,
        Utils::elapsed(piece.firstRecvStamp, now, 1));
  }
}

const PieceInfo* PieceProcessor::GetPieceAckInfo(uint32_t pieceId) {
  const auto found = pieces_.find(pieceId);
  if (found == pieces_.end()) return nullptr;
  PieceInfo& piece = found->second;
  // Packets up to the last acknowledged one count as settled. With 0 to 3 and 6 received and 3
  // acknowledged, 4 and 5 are a new hole and the count restarts; had 6 been acknowledged, it would
  // stay.
  const uint32_t settled = piece.bitmap | firstPackets(piece.ackedMaxPktId + 1);
  if (piece.ackedMaxPktId != 0 && settled != firstPackets(piece.maxPktId + 1)) piece.ackCount = 0;
  return &piece;
}

void PieceProcessor::MarkPieceAcked(uint32_t pieceId, uint32_t now) {
  const auto found = pieces_.find(pieceId);
  if (found == pieces_.end()) return;
  PieceInfo& piece = found->second;
  ++piece.ackCount;
  piece.lastAckStamp = now;
  piece.ackedMaxPktId = piece.maxPktId;
}

uint32_t PieceProcessor::GetFirstMissingPkt(uint32_t pieceId) const {
  const auto found = pieces_.find(pieceId);
  // The ones from bit 0 upwards end at the first hole: mask 0b1011 gives 2.
  const uint32_t missing = found == pieces_.end() ? 0 : std::countr_one(found->second.bitmap);
  return missing < kLastPktId ? missing : 0;
}

uint32_t PieceProcessor::GetPieceSize(uint32_t pieceId) const {
  return pieceId == lastPieceId() ? static_cast<uint32_t>(req_.rangeLen - pieceOffset(pieceId)) : kPieceSize;
}

// A piece without a record, be it untouched or already erased by OnPieceComplete, yields its full
// size.
uint32_t PieceProcessor::GetPieceRemainSize(uint32_t pieceId) const {
  const auto found = pieces_.find(pieceId);
  return GetPieceSize(pieceId) - (found == pieces_.end() ? 0 : found->second.recvSize);
}

}  // namespace kelt_pcdn::p2plib
