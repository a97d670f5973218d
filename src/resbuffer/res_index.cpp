#include "resbuffer/res_index.h"

#include <algorithm>

#include "base/log.h"
#include "engine/api/trans_mod.h"
#include "resbuffer/res_bitmap.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kPrintPeriodMs = 20000;
// No longer record can be written.
constexpr uint64_t kMaxRecordBytes = byteWire::BlockBuffer::kBlockSize * byteWire::BlockBuffer::kMaxBlocks;

}  // namespace

ResBufferResult ResIndex::load(const std::string& path) {
  if (file_.isOpen()) return {};
  ResBufferResult result = open(path, platform::File::Mode::kReadWrite, "open");
  if (result.ok()) LOG_ERROR("%s %s %d load idx file fd %d name %s", tag_, __func__, __LINE__, file_.handle(), path);
  return result;
}

ResBufferResult ResIndex::open(const std::string& path, platform::File::Mode mode, const char* verb) {
  if (file_.isOpen()) return {};
  stored_length_ = 0;
  const int error = file_.open(path, mode);
  if (error == 0) return {};
  LOG_ERROR("%s %s %d %s %s failed error %u %s", tag_, __func__, __LINE__, verb, path, error,
            platform::errorText(error));
  TransMod::addGlobalStat(GlobalStat::kIndexCreateFailures, 1);
  return ResBufferResult::fileError(error);
}

void ResIndex::startRecord(const std::string& path, const std::string& resid, uint64_t fileSize, uint32_t pieceSize,
                           uint32_t pieceCnt) {
  ResIndexInfo& info = record();
  info.ver = 0;
  info.resid = resid;
  info.fileSize = fileSize;
  info.pieceSize = pieceSize;
  info.pieceCnt = pieceCnt;
  info.bitmap.clear();
  info.tail = ResIndexInfo::kTail;  // The record may hold what was read from a damaged file.
  stored_length_ = 0;
  LOG_INFO("%s %s %d create idx file fd %d name %s", tag_, __func__, __LINE__, file_.handle(), path);
}

bool ResIndex::parseFile() {
  stored_length_ = 0;
  const uint64_t size = file_.isOpen() ? file_.size().value_or(0) : 0;
  if (size == 0) return false;

  std::string bytes(static_cast<size_t>(std::min(size, kMaxRecordBytes)), '\0');
  if (const platform::IoResult read = file_.readAt(0, bytes); read.count != bytes.size()) {
    LOG_ERROR("%s %s %d read failed error %u %s", tag_, __func__, __LINE__, read.error,
              platform::errorText(read.error));
    return false;
  }

  ResIndexInfo& info = record();
  byteWire::Unpack unpack(bytes);
  info.unmarshal(unpack);
  if (unpack.hasError() || info.tail != ResIndexInfo::kTail) {
    LOG_ERROR("%s %s %d unmarshal failed", tag_, __func__, __LINE__);
    return false;
  }
  stored_length_ = bytes.size() - unpack.remaining();
  LOG_INFO("%s %s %d parse idx file success, ver %u fileSize %llu pieceSize %u pieceCnt %u", tag_, __func__, __LINE__,
           info.ver, info.fileSize, info.pieceSize, info.pieceCnt);
  print();
  return true;
}

bool ResIndex::flushFile() {
  stored_length_ = 0;
  if (!file_.isOpen()) return false;
  std::string bytes;
  if (!byteWire::marshalToString(record(), bytes)) {
    LOG_ERROR("%s %s %d marshal failed", tag_, __func__, __LINE__);
    return false;
  }
  if (!write(0, bytes)) return false;
  stored_length_ = bytes.size();
  return true;
}

bool ResIndex::flushBitmapByte(uint32_t index, char value) {
  std::string& bitmap = record().bitmap;
  bitmap[index] = value;
  if (stored_length_ == 0 || !file_.isOpen()) return flushFile();
  return write(stored_length_ - sizeof ResIndexInfo::kTail - bitmap.size() + index, {&value, 1});
}

bool ResIndex::write(uint64_t offset, std::string_view bytes) {
  const int error = file_.writeAt(offset, bytes);
  if (error == 0) return true;
  LOG_ERROR("%s %s %d write failed error %u %s", tag_, __func__, __LINE__, error, platform::errorText(error));
  stored_length_ = 0;
  return false;
}

void ResIndex::print() { ResBitmap::printBytes(record().bitmap, formatText("%s idx info", tag_), "("); }

void ResIndex::printPeriodically(uint32_t now) {
  if (!file_.isOpen()) return;
  if (last_print_ms_ == 0) last_print_ms_ = now;
  if (now - last_print_ms_ < kPrintPeriodMs) return;
  last_print_ms_ = now;
  print();
}

}  // namespace kelt_pcdn::main_access
