#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// What happened to a request, and its text form. No locks: one thread at a time.
namespace common {

struct FlowStat {
  virtual ~FlowStat() = default;
  virtual void ToString(const std::string& separator, std::string& out) const = 0;
};

/// One request. Costs are milliseconds.
struct PieceStat : FlowStat {
  static constexpr uint32_t kUnset = 0xFFFFFFFF;

  /// When a connection passed each step, by the step's name. Copies share their marks.
  class Timeline {
   public:
    using Marks = std::map<std::string, std::string>;
    enum class Mark { kDns, kConnectStart, kConnectEnd, kFirstPacket, kHead, kDataEnd };

    void set(Mark mark, uint32_t ms);
    /// All six marks, in the order of their names; "0" until set.
    const Marks& marks() const { return *marks_; }

   private:
    static std::shared_ptr<Marks> freshMarks();
    std::shared_ptr<Marks> marks_ = freshMarks();
  };

  void ToString(const std::string& separator, std::string& out) const override;

  uint64_t rangeStart = 0;
  uint64_t rangeEnd = 0;
  uint64_t reserved = 0;
  uint32_t errCode = kUnset;
  uint32_t statusCode = 0;
  uint32_t connCount = 0;
  uint32_t connCost = kUnset;
  uint32_t firstPacketCost = kUnset;
  uint32_t totalCost = kUnset;
  std::string url = "null";
  uint32_t socket = 0;
  std::string ip = "null";
  uint16_t port = 0;
  uint32_t linkState = kUnset;
  uint32_t redirectCount = 0;
  std::string redirectUrl = "null";
  bool redirectFromCache = false;
  Timeline timeline;          ///< Of the first connection.
  Timeline redirectTimeline;  ///< After a redirect.
  std::array<uint32_t, 4> trailing{};
};

/// One download entry or one peer transfer.
struct DownloaderStat : FlowStat {
  static constexpr size_t kPieceCount = 8;

  void ToString(const std::string& separator, std::string& out) const override;

  /// The records are made on first use: every peer transfer has this record, and almost none describes a piece.
  PieceStat& piece(size_t index);

  std::array<uint32_t, 4> counters{};

 private:
  std::map<size_t, PieceStat> pieces_;
};

}  // namespace common
