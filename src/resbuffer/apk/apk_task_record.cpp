/*
 * Decides, from one download's buffer, what to fetch next, whether stored pieces can be believed,
 * and whether progress has stopped. Pieces found at a resume are read back in short turns once the
 * buffer is complete; those that fail are dropped, so the next range description covers them
 * again. The engine drives these steps and starts or stops the inner tasks.
 */
#include "resbuffer/apk/apk_task_record.h"

#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"
#include "engine/api/trans_mod.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kMaxPiecesPerRange = 1000000;
constexpr uint32_t kPiecesPerRecheck = 32;
constexpr uint32_t kStallMs = 30000;

}  // namespace

std::shared_ptr<TaskDescription> ApkTaskRecord::describeNextRange() const {
  auto task = std::make_shared<TaskDescription>();
  task->url = url;
  task->rangeStart = 0;  // Left open-ended, it learns the size from the origin.
  if (buffer->isInited()) {
    const auto run = buffer->getNextRange(kMaxPiecesPerRange);
    if (!run) return nullptr;
    task->rangeStart = buffer->geometry().pieceOffset(run->start);
    // The end is inclusive: with pieces of 100 bytes, a run of 3 from piece 2 asks for bytes 200
    // to 499.
    task->rangeEnd = buffer->geometry().endBefore(run->start + run->count) - 1;
  }
  task->isUrgent = resumed && TransMod::getBoolConfig(ConfigKey::kResumeIsUrgent, true);
  task->options[kBizIdOption] = resumed ? kApkBreakpointBiz : kApkTaskBiz;
  return task;
}

bool ApkTaskRecord::canVerify() const {
  // Whether a list is due depends on the size.
  return buffer && buffer->isInited() && (!verification || verification->isReady());
}

bool ApkTaskRecord::passesVerification(uint32_t piece, std::string_view data) const {
  if (!verification) return true;
  const PieceGeometry& geometry = buffer->geometry();
  // A list may also cover the whole file as one piece. One of any other piece size fails every
  // piece.
  const bool listMatches =
      verification->isPieceSizeMatch(geometry.pieceSize) || verification->isPieceSizeMatch(geometry.fileSize);
  return listMatches && verification->verifyPieceSha1(piece, data);
}

bool ApkTaskRecord::canRecheck() const {
  return !resumedPieces.empty() && innerId == kInvalidTaskId && canVerify() && buffer->isComplete();
}

void ApkTaskRecord::recheckSomePieces() {
  for (uint32_t read = 0; nextToRecheck < buffer->geometry().pieceNum; ++nextToRecheck) {
    if (!ResBitmap::testBitBounded(resumedPieces, nextToRecheck)) continue;
    // The 33rd resumed piece ends the turn unread. Returning skips the increment, so the next turn
    // begins with that piece.
    if (read++ == kPiecesPerRecheck) return;
    if (!isIntactOnDisk(nextToRecheck)) damagedPieces.push_back(nextToRecheck);
  }
  resumedPieces.clear();
  if (damagedPieces.empty()) return;
  LOG_ERROR("Task %u fetches %u resumed pieces again", outerId, damagedPieces.size());
  TransMod::addGlobalStat(GlobalStat::kPieceCheckFailures, damagedPieces.size());
  buffer->dropPieces(std::exchange(damagedPieces, {}));
  // Dropping pieces lowers the downloaded size, which measured against the old mark would pass for
  // a stall.
  restartStallCheck();
}

bool ApkTaskRecord::isIntactOnDisk(uint32_t piece) const {
  std::string data(buffer->geometry().pieceLength(piece), '\0');
  if (!buffer->GetData(data, buffer->geometry().pieceOffset(piece))) return false;
  // Without a list, all that shows is a piece that was never written: it reads as zeros.
  return verification ? passesVerification(piece, data) : data.find_first_not_of('\0') != std::string::npos;
}

bool ApkTaskRecord::checkStalled(uint32_t now) {
  // Waiting for pieces to be read back stores nothing new, so it must not count as a stall.
  if (!buffer || canRecheck()) return false;
  if (lastCheckMs == 0) lastCheckMs = now;
  if (!common::timeReached(now, lastCheckMs + kStallMs)) return false;
  lastCheckMs = now;
  const uint64_t size = buffer->downloadedSize();
  // Compares with the previous mark while storing the new one: 500 after 500 is a stall, 600 after
  // 500 is not.
  return size <= std::exchange(lastDownloadedSize, size);
}

void ApkTaskRecord::restartStallCheck() {
  lastCheckMs = 0;
  lastDownloadedSize = buffer->downloadedSize();
}

}  // namespace kelt_pcdn::main_access
