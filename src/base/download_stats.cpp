/*
 * Flattens download statistics into one line of separated fields: four counters, then the pieces
 * in index order. Pieces are created on demand, yet the line covers a fixed number of them.
 * Timeline marks are kept apart as text under fixed names.
 */
#include "base/download_stats.h"

#include "base/mem_object_pool.h"
#include "base/str_stream.h"

namespace common {
namespace {

using TextPool = kelt_pcdn::MemObjectPool<kelt_pcdn::StrStream>;

// Indexed by the numeric value of Mark, so the order must match that enum.
constexpr std::array<const char*, 6> kMarkNames{"DnsT", "ConnStaT", "ConnEndT", "Pkt1stT", "HeadT", "DataEndT"};

}  // namespace

std::shared_ptr<PieceStat::Timeline::Marks> PieceStat::Timeline::freshMarks() {
  auto marks = std::make_shared<Marks>();
  // Marks not yet set read as "0" instead of being absent.
  for (const char* name : kMarkNames) marks->emplace(name, "0");
  return marks;
}

void PieceStat::Timeline::set(Mark mark, uint32_t ms) {
  (*marks_)[kMarkNames[static_cast<size_t>(mark)]] = std::to_string(ms);
}

void PieceStat::ToString(const std::string& separator, std::string& out) const {
  const auto text = TextPool::instance().get();
  // Puts the separator before each field, so none trails.
  const auto append = [&](const auto&... fields) { ((*text << separator << fields), ...); };
  *text << rangeStart << '-' << rangeEnd;
  append(reserved, errCode, statusCode, connCount, connCost, firstPacketCost, totalCost, url, socket);
  for (const uint32_t value : trailing) append(value);
  out = text->view();
}

PieceStat& DownloaderStat::piece(size_t index) { return pieces_[index]; }

void DownloaderStat::ToString(const std::string& separator, std::string& out) const {
  const auto text = TextPool::instance().get();
  *text << counters[0] << separator << counters[1] << separator << counters[2] << separator << counters[3];
  // Stands in for pieces never touched, keeping later fields in position.
  const PieceStat unused;
  for (size_t index = 0; index < kPieceCount; ++index) {
    const auto found = pieces_.find(index);
    (found != pieces_.end() ? found->second : unused).ToString(separator, out);
    *text << separator << out;
  }
  // Until here `out` was scratch space for single pieces.
  out = text->view();
}

}  // namespace common
