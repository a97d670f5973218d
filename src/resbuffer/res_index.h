#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "resbuffer/res_buffer_result.h"
#include "resbuffer/res_index_info.h"

namespace kelt_pcdn::main_access {

/// An index file: one record at offset 0, behind which anything may follow. The common part of NormalResIndex and
/// P2PResIndex, which hold the record and print it when they are destroyed. Its owner guards it.
class ResIndex {
 public:
  ResIndex(const ResIndex&) = delete;
  ResIndex& operator=(const ResIndex&) = delete;

  /// Opens an existing file, unless one is open.
  ResBufferResult load(const std::string& path);
  void close() { file_.close(); }

  /// Reads the record. Only its tail is judged: whether the fields make sense is for the caller to say.
  bool parseFile();
  /// Writes the whole record.
  bool flushFile();

  /// Logs the pieces of the record's bitmap.
  void print();
  /// The same, every 20 s, while a file is open.
  void printPeriodically(uint32_t now);

 protected:
  /// `tag` names the class in the log.
  explicit ResIndex(const char* tag) : tag_(tag) {}
  virtual ~ResIndex() = default;

  virtual ResIndexInfo& record() = 0;

  /// Makes it the record of a file of which no piece is there yet. Writes nothing.
  void startRecord(const std::string& path, const std::string& resid, uint64_t fileSize, uint32_t pieceSize,
                   uint32_t pieceCnt);
  /// Unless a file is open. `verb` is the log's word for it.
  ResBufferResult open(const std::string& path, platform::File::Mode mode, const char* verb);
  /// Sets one byte of the record's bitmap, and in the file writes that byte alone.
  bool flushBitmapByte(uint32_t index, char value);

 private:
  bool write(uint64_t offset, std::string_view bytes);

  const char* const tag_;
  platform::File file_;
  uint64_t stored_length_ = 0;  // Of the record in the file; 0 when the file may differ from the record.
  uint32_t last_print_ms_ = 0;
};

}  // namespace kelt_pcdn::main_access
