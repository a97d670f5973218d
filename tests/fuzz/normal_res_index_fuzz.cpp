// Any bytes as the index of an interrupted download. Whatever is resumed must be safe to go on from.
#include <unistd.h>

#include <cstdlib>

#include "resbuffer/normal/normal_res_buffer.h"

namespace {

using namespace kelt_pcdn::main_access;

// The bytes really present in the data file, whatever size the index claims.
constexpr uint64_t kDataSize = 100;

void require(bool condition) {
  if (!condition) std::abort();
}

// Truncating matters because the same paths are reused for each input: a shorter index must not
// keep the tail of a longer one.
void writeFile(const std::string& path, std::string_view bytes) {
  platform::File file;
  require(file.open(path, platform::File::Mode::kTruncate) == 0 && file.writeAt(0, bytes) == 0);
}

// Random bytes hardly ever make a whole record, so they also serve as the fields of one.
std::string recordFrom(std::string_view fields) {
  // One byte for each number keeps the sizes within 255, close to kDataSize, so that plausible
  // combinations turn up often. What remains becomes the bitmap, whose length need not match the
  // piece count.
  kelt_pcdn::byteWire::Unpack unpack(fields);
  NormalResIndexInfo record;
  record.fileSize = unpack.pop_uint8();
  record.pieceSize = unpack.pop_uint8();
  record.pieceCnt = unpack.pop_uint8();
  record.bitmap = unpack.pop_fetch(unpack.remaining());
  std::string bytes;
  marshalToString(record, bytes);
  return bytes;
}

void resumeFrom(std::string_view index) {
  // The process id in the name keeps fuzzers running side by side off each other's files.
  static const NormalResInfo files("", "", "normal_res_index_fuzz." + std::to_string(getpid()));
  writeFile(files.index_temp_path, index);
  writeFile(files.data_temp_path, std::string(kDataSize, 'x'));

  NormalResBuffer buffer(files);
  require(!buffer.initResBuffer(/*resume=*/true).fatal);
  require(buffer.downloadedSize() <= kDataSize);
  require(!buffer.isComplete() || buffer.fileSize() == kDataSize);
  if (const auto run = buffer.getNextRange(8)) {
    const uint32_t present = buffer.bitmap()->countSet();
    // The last piece of the run must still hold bytes, so a run cannot reach past the end of the
    // file.
    require(buffer.geometry().pieceLength(run->start + run->count - 1) > 0);
    buffer.updateBitmapPiece(run->start);
    buffer.updateOffsetInfo();

    NormalResIndex stored;
    require(stored.load(files.index_temp_path).ok() && stored.parseFile());
    // The count rises by exactly one only if the offered piece was not marked before, and the
    // reloaded bitmap shows that the mark reached the disk.
    require(stored.info().bitmap == buffer.bitmap()->bytes() && buffer.bitmap()->countSet() == present + 1);
  }
  buffer.process_piece_not_equal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  resumeFrom(input);
  resumeFrom(recordFrom(input));
  return 0;
}
