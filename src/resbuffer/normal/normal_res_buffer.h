#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "platform/file.h"
#include "resbuffer/normal/completed_file.h"
#include "resbuffer/normal/normal_res_bitmap.h"
#include "resbuffer/normal/normal_res_index.h"
#include "resbuffer/normal/normal_res_info.h"
#include "resbuffer/normal/piece_geometry.h"
#include "resbuffer/res_buffer_result.h"

namespace kelt_pcdn::main_access {

/// One whole-file download on disk: a temporary data file, and an index that says which pieces it has. A piece is
/// written before the index claims it, so a process that dies at any moment leaves a pair that can be resumed.
///
/// The buffer is *inited* once it knows the file's size, from a resumed index or from updateResBuffer().
/// Its owner serialises all calls but getRemainInfo().
class NormalResBuffer {
 public:
  explicit NormalResBuffer(NormalResInfo info);

  /// The first call. Deletes the file under the final name, and the temporary files unless they can be resumed.
  /// After a failure that is not fatal the download starts afresh.
  ResBufferResult initResBuffer(bool resume);
  /// Creates the temporary files; does nothing once inited.
  ResBufferResult updateResBuffer(uint64_t fileSize);
  ResBufferResult updateResBuffer(const PieceGeometry& geometry);

  // Storing a piece is these three, in this order.
  ResBufferResult PutData(std::string_view data, uint64_t offset);
  void updateBitmapPiece(uint32_t piece);
  void updateOffsetInfo();
  /// Makes them missing again. Rewrites the whole index, so gather them first.
  void dropPieces(std::span<const uint32_t> pieces);

  /// False unless the whole buffer was filled.
  bool GetData(std::span<char> buffer, uint64_t offset) const;
  /// The next missing pieces in download order, `max` at most and none of `busy`.
  std::optional<ResBitmap::Run> getNextRange(uint32_t max, const std::set<uint32_t>& busy = {}) const;

  /// Gives the complete file its final name. When that fails both temporary files stay, for a resume to try again.
  ResBufferResult RenameFileInComplete();
  /// The same in steps that need nothing of the buffer, which keeps its record of the pieces, with no file open.
  CompletedFile takeCompletedFile();
  /// What is stored turned out to be of another version of the file: deletes it.
  void process_piece_not_equal();

  bool checkFileExistInResume() const;
  /// Whether the buffer is of a file with this geometry.
  bool checkResInfoSdk2Tracker(uint64_t fileSize, uint32_t pieceSize) const;
  void printIndexPeriodically(uint32_t now) { index_.printPeriodically(now); }

  void setPieceHashes(std::vector<std::string> hashes) { piece_hashes_ = std::move(hashes); }
  /// Without a list every piece passes.
  bool checkPieceHash(uint32_t piece, std::string_view hash) const;

  /// Of a new download: one block of the inner engine.
  static constexpr uint32_t getPieceSize() { return 32768; }

  const NormalResInfo& info() const { return info_; }
  const PieceGeometry& geometry() const { return geometry_; }
  /// Null unless inited.
  const NormalResBitmap* bitmap() const { return bitmap_ ? &*bitmap_ : nullptr; }
  bool isInited() const { return bitmap_.has_value(); }
  bool isComplete() const { return complete_; }
  uint64_t fileSize() const { return geometry_.fileSize; }
  uint32_t initOffset() const { return init_offset_; }
  uint32_t frontOffset() const { return front_offset_; }
  /// The bytes of all pieces present.
  uint64_t downloadedSize() const;
  /// The bytes that were put into this object; those of a resumed file are not among them.
  uint64_t downloadedBytes() const { return downloaded_bytes_; }
  uint32_t progressPercent() const;
  /// Which of the 64 pieces after the front are present. Any thread.
  ResBitmap::Window getRemainInfo() const;

 private:
  ResBufferResult resumeFromIndex();
  ResBufferResult createFiles(const PieceGeometry& geometry);
  ResBufferResult openData(platform::File::Mode mode);
  void adoptIndex();
  void setRemainInfo(ResBitmap::Window window);
  /// Closes and deletes the temporary files, and forgets what they held.
  void discard();

  const NormalResInfo info_;
  NormalResIndex index_;
  platform::File data_;
  PieceGeometry geometry_;
  std::optional<NormalResBitmap> bitmap_;
  uint64_t downloaded_bytes_ = 0;
  uint32_t init_offset_ = 0;
  uint32_t front_offset_ = 0;
  bool complete_ = false;
  std::vector<std::string> piece_hashes_;

  mutable CriticalSection remain_lock_;
  ResBitmap::Window remain_;
};

}  // namespace kelt_pcdn::main_access
