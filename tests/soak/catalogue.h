#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct File {
  std::string name;
  uint64_t size;
};

/// Every edge node serves these. In the last one, offsets pass 32 bits.
inline const File kFiles[] = {
    {"one-byte.bin", 1},           {"one-block.bin", 32768},     {"odd.bin", 300001},      {"index.json", 70000},
    {"clip.mp4", (3 << 20) + 777}, {"show.mp4", (60 << 20) + 1}, {"film.mkv", 5ULL << 30},
};

/// Served like the others, but the tracker and the origin may claim any size for it. Nothing can tell the engine
/// better, so an open-ended task of this file may complete early.
inline const File kSlanderedFile = {"slandered.bin", 500000};

}  // namespace soak
