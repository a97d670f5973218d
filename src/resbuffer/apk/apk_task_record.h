#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state/task_description.h"
#include "resbuffer/normal/normal_res_buffer.h"
#include "task/data_verify.h"

namespace kelt_pcdn::main_access {

/// One whole-file download. The host knows it by its outer id; the core fetches it as a series of inner tasks, one at
/// a time: first the whole file, then each run of pieces that is still missing. Under the engine lock.
struct ApkTaskRecord {
  /// What to ask the core for next; null when no piece is missing.
  std::shared_ptr<TaskDescription> describeNextRange() const;

  /// The list is there, or the file is to have none. Until then no byte may come from a peer.
  bool canVerify() const;
  bool passesVerification(uint32_t piece, std::string_view data) const;

  // The index has no checksum, so the pieces that it claimed at the start are read back once the file seems complete.
  /// Complete, and nothing is left to read back.
  bool isWhole() const { return buffer->isComplete() && resumedPieces.empty(); }
  bool canRecheck() const;
  /// Reads back the next MiB. After the last, the pieces that failed are missing again.
  void recheckSomePieces();
  bool isIntactOnDisk(uint32_t piece) const;

  /// For the periodic check: true when 30 s have gone by without a new piece.
  bool checkStalled(uint32_t now);
  void restartStallCheck();

  uint32_t outerId = kInvalidTaskId;
  std::string url;
  std::string savePath;
  bool mayResume = false;  ///< The temporary files at the path are to be kept.

  std::unique_ptr<NormalResBuffer> buffer;   ///< Null until "brennik_apk" has started the task.
  std::shared_ptr<DataVerify> verification;  ///< Only for a large file.
  bool resumed = false;                      ///< The start found a usable index.
  bool sizeReported = false;

  uint32_t innerId = kInvalidTaskId;  ///< Invalid while no inner task runs.
  uint64_t innerBytes = 0;            ///< What that task last reported as downloaded.
  bool hasNewPiece = false;           ///< A piece was stored since that task began.
  bool finishing = false;             ///< The file is on its way to its name, on "brennik_apk".

  std::string resumedPieces;  ///< As in ResBitmap; empty once all have been read back.
  uint32_t nextToRecheck = 0;
  std::vector<uint32_t> damagedPieces;

  uint32_t lastCheckMs = 0;  ///< 0 until the first check.
  uint64_t lastDownloadedSize = 0;
};

}  // namespace kelt_pcdn::main_access
