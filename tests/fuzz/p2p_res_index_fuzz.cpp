// Any bytes as the index file of a peer-side buffer. A record that is accepted must be the bytes it was read from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "resbuffer/p2p/p2p_res_index.h"
#include "resbuffer/res_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelt_pcdn;
  static const int file = memfd_create("index", 0);
  if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  main_access::P2PResIndex index;
  if (!index.load("/proc/self/fd/" + std::to_string(file)).ok()) std::abort();
  if (!index.parseFile()) return 0;

  const main_access::P2PResIndexInfo& info = index.info();
  std::string record;
  if (!byteWire::marshalToString(info, record)) std::abort();
  if (!std::string_view(reinterpret_cast<const char*>(data), size).starts_with(record)) std::abort();
  // The piece count need not fit the bitmap.
  if (main_access::ResBitmap::isCompleteBytes(info.bitmap, info.pieceCnt) && info.pieceCnt > size * 8) std::abort();
  return 0;
}
