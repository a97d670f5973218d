#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/state/task_description.h"
#include "resbuffer/normal/normal_res_buffer.h"
#include "task/data_verify.h"

namespace kelt_pcdn::main_access {

/// One whole-file download. The host knows it by its outer id; the core fetches it as a series of inner tasks, one at
/// a time: first the whole file, then each run of pieces that is still missing. Under the engine lock.
struct ApkTaskRecord {
  /// What to ask the core for next; null when no piece is missing.
  std::shared_ptr<TaskDescription> describeNextRange() const;

  /// No byte from a peer may be stored unchecked: so not before the list is there, if the file is to have one.
  bool mayUsePeers() const;
  bool passesVerification(uint32_t piece, std::string_view data) const;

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

  uint32_t lastCheckMs = 0;  ///< 0 until the first check.
  uint64_t lastDownloadedSize = 0;
};

}  // namespace kelt_pcdn::main_access
