/*
 * Keeps a whole-file download as a data file plus an index of the pieces it holds, and mirrors
 * that index in memory as geometry, bitmap and offsets. Starting either resumes from both
 * temporary files or leaves the buffer empty until the size is known and updateResBuffer() creates
 * them. For each piece the caller runs PutData(), updateBitmapPiece() and updateOffsetInfo() in
 * that order. A complete download leaves through takeCompletedFile(); a failed start or a changed
 * file goes through discard(), back to the empty state.
 */
#include "resbuffer/normal/normal_res_buffer.h"

#include <bit>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/api/trans_mod.h"
#include "resbuffer/perf_checker.h"
#include "resbuffer/res_files.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kRemainBits = 64;
constexpr uint32_t kSlowWriteMs = 50;
constexpr uint32_t kSlowReadMs = 10;
constexpr uint32_t kStartingPoints = 10;

ResBufferResult counted(GlobalStat failure, ResBufferResult result) {
  TransMod::addGlobalStat(failure, 1);
  return result;
}

// Clients that fetch the same file start in different tenths of it.
uint32_t generateInitOffset(uint32_t pieceNum) {
  if (pieceNum < kStartingPoints) return 0;
  // The start is one of ten evenly spread pieces: for 25 pieces and a draw of 3 it is 3 * 25 / 10
  // = 7. The product is taken in 64 bits, since 9 * pieceNum can pass the 32-bit limit.
  const auto offset =
      static_cast<uint32_t>(uint64_t{platform::randomBelow(kStartingPoints)} * pieceNum / kStartingPoints);
  LOG_INFO("[NormalResBuffer] initOffset: %u", offset);
  return offset;
}

PieceGeometry geometryOf(const ResIndexInfo& index) { return {index.fileSize, index.pieceSize, index.pieceCnt}; }

// One more than the highest set bit.
uint32_t endOfSetBits(std::string_view bitmap) {
  // Bits count from the lowest of each byte. With 0x05 at index 1 as the last non-zero byte,
  // bit_width gives 3 and the answer is 8 + 3 = 11, so piece 10 is the highest present.
  const size_t last = bitmap.find_last_not_of('\0');
  if (last == std::string_view::npos) return 0;
  return static_cast<uint32_t>(last * 8 + std::bit_width(static_cast<uint8_t>(bitmap[last])));
}

// The record has no checksum, so all we can ask is that it agrees with itself and with the data file.
bool isTrustworthy(const ResIndexInfo& index, uint64_t dataSize) {
  const PieceGeometry geometry = geometryOf(index);
  if (!geometry.isValid() || geometry.pieceNum == 0) return false;
  if (!index.bitmap.empty() && index.bitmap.size() != ResBitmap::bytesFor(geometry.pieceNum)) return false;
  const uint32_t presentEnd = endOfSetBits(index.bitmap);
  // The data file must reach the end of the highest claimed piece and may not be longer than the
  // whole file. For 250 bytes in pieces of 100, with pieces 0 and 1 claimed, it must hold 200 to
  // 250 bytes.
  return presentEnd <= geometry.pieceNum && geometry.endBefore(presentEnd) <= dataSize && dataSize <= geometry.fileSize;
}

}  // namespace

NormalResBuffer::NormalResBuffer(NormalResInfo info) : info_(std::move(info)) {}

// Starting

ResBufferResult NormalResBuffer::initResBuffer(bool resume) {
  if (const int error = makeDirectories(info_.dir_path)) {
    LOG_NOTICE("[NormalResBuffer] NormalResBuffer create path failed, file_name: %s", info_.data_temp_path);
    discard();
    return counted(GlobalStat::kDirCreateFailures, ResBufferResult::fileError(error));
  }
  Utils::unlinkFile(info_.data_path);
  if (!resume || !checkFileExistInResume()) {
    Utils::unlinkFile(info_.index_path);
    discard();
    return {};
  }

  ResBufferResult result = resumeFromIndex();
  // Not initialised here means that the data would not open, or that the index was unreadable,
  // inconsistent or of another resid. The temporary files go, and as the download can begin anew
  // from the empty state, the error is answered as not fatal.
  if (!isInited()) discard();
  result.fatal = false;
  return result;
}

bool NormalResBuffer::checkFileExistInResume() const {
  const auto exists = [](const char* kind, const std::string& path) {
    if (Utils::isFileExist(path)) return true;
    LOG_WARN("[NormalResBuffer] NormalResBuffer checkFileExist: %s not exist, file: %s", kind, path);
    return false;
  };
  const bool hasData = exists("file", info_.data_temp_path);
  return exists("index", info_.index_temp_path) && hasData;
}

ResBufferResult NormalResBuffer::resumeFromIndex() {
  // Opened without truncation, and before the index is judged, because isTrustworthy() needs the
  // size of the data.
  if (ResBufferResult opened = openData(platform::File::Mode::kReadWrite); !opened.ok()) return opened;
  if (ResBufferResult loaded = index_.load(info_.index_temp_path); !loaded.ok()) {
    LOG_NOTICE("[NormalResBuffer] %s %d NormalResBuffer open idx file error, resId %s  ", __func__, __LINE__,
               maskUrl(info_.resid));
    return counted(GlobalStat::kIndexOpenFailures, std::move(loaded));
  }
  const bool parsed = index_.parseFile();
  // An index of another resource is no error: the answer is ok without adoptIndex(), and
  // initResBuffer() then clears the files for a fresh start.
  if (parsed && index_.info().resid != info_.resid) return {};
  if (!parsed || !isTrustworthy(index_.info(), data_.size().value_or(0))) {
    LOG_NOTICE("[NormalResBuffer] %s %u NormalResBuffer parse idx file failed resId %s", __func__, __LINE__,
               maskUrl(info_.resid));
    return counted(GlobalStat::kIndexParseFailures, ResBufferResult::fileError(EINVAL));
  }

  adoptIndex();
  LOG_NOTICE(
      "[NormalResBuffer] NormalResBuffer init, fileSize: %llu, pieceSize: %u, pieceNum: %u,piecePacketCnt: %u, "
      "filePacketCnt: %u, initOffset %u frontOffset: %u, tail_offset :%u complete %u",
      fileSize(), geometry_.pieceSize, geometry_.pieceNum, geometry_.piecePacketCnt(), geometry_.filePacketCnt(),
      init_offset_, front_offset_, bitmap()->tailOffset(), complete_);
  return {};
}

ResBufferResult NormalResBuffer::updateResBuffer(uint64_t fileSize) {
  // A count that does not fit makes a geometry that is not valid.
  const auto pieceNum = static_cast<uint32_t>(PieceGeometry::unitsIn(fileSize, getPieceSize()));
  return updateResBuffer({fileSize, getPieceSize(), pieceNum});
}

ResBufferResult NormalResBuffer::updateResBuffer(const PieceGeometry& geometry) {
  // Answers ok without comparing sizes when a resume or an earlier call has set the buffer up. The
  // caller has to compare fileSize() with the new size itself, as takeFileSize() does to catch a
  // changed file.
  if (isInited()) return {};
  if (ResBufferResult created = createFiles(geometry); !created.ok()) {
    discard();
    return created;
  }
  adoptIndex();
  LOG_NOTICE(
      "[NormalResBuffer] updateNormalResBuffer success name %s fileSize %llu pieceSize %u pieceNum %u piecePacketCnt "
      "%u filePacketCnt %u initOffset %u frontOffset %u tail_offset %u complete %u",
      maskUrl(info_.resid), fileSize(), geometry_.pieceSize, geometry_.pieceNum, geometry_.piecePacketCnt(),
      geometry_.filePacketCnt(), init_offset_, front_offset_, bitmap()->tailOffset(), complete_);
  return {};
}

ResBufferResult NormalResBuffer::createFiles(const PieceGeometry& geometry) {
  if (!geometry.isValid()) return ResBufferResult::fileError(EINVAL);
  if (ResBufferResult opened = openData(platform::File::Mode::kTruncate); !opened.ok()) return opened;
  ResBufferResult created =
      index_.create(info_.index_temp_path, info_.resid, geometry.fileSize, geometry.pieceSize, geometry.pieceNum);
  if (!created.ok()) {
    LOG_NOTICE("[NormalResBuffer] %s %d NormalResBuffer create idx file error, resId %s  ", __func__, __LINE__,
               maskUrl(info_.resid));
  }
  return created;
}

ResBufferResult NormalResBuffer::openData(platform::File::Mode mode) {
  const int error = data_.open(info_.data_temp_path, mode);
  if (error == 0) return {};
  LOG_NOTICE("[NormalResBuffer] NormalResBuffer init failed open failed resId %s error %u %s", maskUrl(info_.resid),
             error, platform::errorText(error));
  return counted(GlobalStat::kDataOpenFailures, ResBufferResult::fileError(error));
}

// Rebuilds the state in memory from the index record, after a resume, a creation or dropPieces().
// Each call draws a new start, so the front has to be searched again from there.
void NormalResBuffer::adoptIndex() {
  geometry_ = geometryOf(index_.info());
  NormalResBitmap& pieces = bitmap_.emplace(geometry_.pieceNum);
  pieces.copyBits(index_.info().bitmap);
  pieces.print();
  init_offset_ = generateInitOffset(geometry_.pieceNum);
  front_offset_ = pieces.findFront(init_offset_, init_offset_);
  complete_ = pieces.isComplete();
}

// Pieces

// To the descriptor that we hold: opening the path again would re-create a deleted file, with holes where the index
// claims pieces.
ResBufferResult NormalResBuffer::PutData(std::string_view data, uint64_t offset) {
  const PerfChecker timer("NormalResBuffer::PutData", kSlowWriteMs);
  if (!data_.isOpen()) return {.code = ResBufferResult::kFailed};
  if (const int error = data_.writeAt(offset, data)) {
    LOG_ERROR("[NormalResBuffer] write error=%d,%s", error, platform::errorText(error));
    return counted(GlobalStat::kResBufferWriteErrors, ResBufferResult::fileError(error));
  }
  downloaded_bytes_ += data.size();
  return {};
}

// To be called only after PutData() answered ok for this piece, or the index would claim data that
// is not in the file. The bit is set in memory first because the index is given the bytes of that
// bitmap.
void NormalResBuffer::updateBitmapPiece(uint32_t piece) {
  if (!bitmap_) return;
  bitmap_->setBit(piece);
  index_.updateBitmapPiece(bitmap_->bytes(), piece);
}

void NormalResBuffer::updateOffsetInfo() {
  if (!bitmap_) return;
  complete_ = bitmap_->isComplete();
  // The search goes on from the last front, since pieces are only added between two calls.
  // dropPieces(), which takes some away, first has adoptIndex() set the front anew.
  front_offset_ = bitmap_->findFront(init_offset_, front_offset_);
  ResBitmap::Window remain{.bitCnt = kRemainBits};
  if (!complete_) remain = bitmap_->getRemainBitmap(init_offset_, front_offset_, kRemainBits);
  LOG_DEBUG("[NormalResBuffer] NormalResBuffer update, init %u front: %u, remainBitCnt %u remainHaveCnt %u complete %u",
            init_offset_, front_offset_, remain.bitCnt, remain.haveCnt, complete_);
  setRemainInfo(std::move(remain));
}

void NormalResBuffer::dropPieces(std::span<const uint32_t> pieces) {
  if (!bitmap_ || pieces.empty()) return;
  // The index comes first, as adoptIndex() reads the bitmap back from its record.
  index_.updateBitmap(bitmap_->bytesWithout(pieces));
  adoptIndex();
  updateOffsetInfo();
}

bool NormalResBuffer::GetData(std::span<char> buffer, uint64_t offset) const {
  const PerfChecker timer("NormalResBuffer::GetData", kSlowReadMs);
  if (!data_.isOpen()) return false;
  const platform::IoResult read = data_.readAt(offset, buffer);
  if (!read.ok()) {
    LOG_INFO("[NormalResBuffer] read error=%d,%s", read.error, platform::errorText(read.error));
  } else if (read.count != buffer.size()) {
    LOG_INFO("[NormalResBuffer] read excepted=%d, Got=%d", buffer.size(), read.count);
  }
  return read.count == buffer.size();
}

std::optional<ResBitmap::Run> NormalResBuffer::getNextRange(uint32_t max, const std::set<uint32_t>& busy) const {
  // No range does not prove that the file is complete: a buffer without a bitmap answers the same.
  if (!bitmap_ || complete_) return std::nullopt;
  return bitmap_->findMissingRun(init_offset_, front_offset_, max, busy);
}

uint64_t NormalResBuffer::downloadedSize() const {
  if (!bitmap_) return 0;
  const uint32_t last = geometry_.pieceNum - 1;
  // Each present piece counts at full size, and then the last one is corrected to its real length.
  // With 250 bytes in pieces of 100 and pieces 0 and 2 present, that is 200 - 100 + 50 = 150.
  const uint64_t wholePieces = geometry_.pieceOffset(bitmap_->countSet());
  return bitmap_->testBit(last) ? wholePieces - geometry_.pieceSize + geometry_.pieceLength(last) : wholePieces;
}

uint32_t NormalResBuffer::progressPercent() const { return Utils::percent(downloaded_bytes_, fileSize()); }

ResBitmap::Window NormalResBuffer::getRemainInfo() const {
  const AutoLock guard(remain_lock_);
  return remain_;
}

void NormalResBuffer::setRemainInfo(ResBitmap::Window window) {
  const AutoLock guard(remain_lock_);
  remain_ = std::move(window);
}

bool NormalResBuffer::checkPieceHash(uint32_t piece, std::string_view hash) const {
  // Without known hashes, any piece passes. Once there are some, an empty hash or a piece beyond
  // the list is refused, and the size check before the lookup keeps it inside the list.
  return piece_hashes_.empty() || (piece < piece_hashes_.size() && !hash.empty() && hash == piece_hashes_[piece]);
}

bool NormalResBuffer::checkResInfoSdk2Tracker(uint64_t fileSize, uint32_t pieceSize) const {
  if (fileSize != geometry_.fileSize || pieceSize != geometry_.pieceSize) return false;
  LOG_INFO("[NormalResBuffer], is equal, piece_size: %u, piece_total: %u, file_size: %llu ", pieceSize,
           geometry_.pieceNum, fileSize);
  return true;
}

// Ending

CompletedFile NormalResBuffer::takeCompletedFile() {
  // Closed but left on the disk, where CompletedFile::finish() removes it. The data handle leaves
  // with the result, so no piece may be stored here afterwards.
  index_.close();
  return {std::move(data_), info_};
}

ResBufferResult NormalResBuffer::RenameFileInComplete() {
  CompletedFile file = takeCompletedFile();
  if (ResBufferResult named = file.name(); !named.ok()) return named;
  // The answer is passed over: by now the data is synced and named, so the download still counts
  // as a success.
  file.syncDirectory();
  file.finish();
  return {};
}

void NormalResBuffer::process_piece_not_equal() {
  LOG_ERROR("[NormalResBuffer] NormalResBuffer::process_piece_not_equal");
  discard();
}

void NormalResBuffer::discard() {
  // An index that stayed open would take the next download's record into a file without a name.
  index_.close();
  data_.close();
  Utils::unlinkFile(info_.index_temp_path);
  Utils::unlinkFile(info_.data_temp_path);

  // info_ is kept, so a later updateResBuffer() can create new files under the same paths.
  geometry_ = {};
  bitmap_.reset();
  downloaded_bytes_ = 0;
  init_offset_ = 0;
  front_offset_ = 0;
  complete_ = false;
  setRemainInfo({});
}

}  // namespace kelt_pcdn::main_access
