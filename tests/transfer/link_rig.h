#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/messages/transfer_messages.h"
#include "testnet/content.h"
#include "transfer/p2p_link.h"

namespace test {

using namespace kelt_pcdn::p2plib;

// What a transfer has handed over, kept as a receiver would keep it and judged at the end.
struct Runs {
  struct Run {
    uint64_t offset;
    std::shared_ptr<common::MemBuffer> data;
    uint64_t msgCount;
  };

  uint64_t size() const {
    uint64_t bytes = 0;
    for (const Run& run : all) bytes += run.data->length();
    return bytes;
  }

  // Every byte is the right one, inside the range, and came once.
  bool areSound(const P2PReq& req) const {
    std::vector<Run> sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.offset < b.offset; });
    uint64_t next = req.rangeBegin;
    for (const Run& run : sorted) {
      if (run.offset < next || run.offset > req.rangeEnd || run.data->length() - 1 > req.rangeEnd - run.offset ||
          !testnet::Content(req.fileName).matches(run.offset, run.data->view())) {
        return false;
      }
      next = run.offset + run.data->length();
    }
    return true;
  }

  bool areExactly(const P2PReq& req) const { return areSound(req) && size() == req.rangeEnd - req.rangeBegin + 1; }

  std::vector<Run> all;
};

// Makes every time-out of a link so long that none fires, however slow the machine.
inline void holdOffTimeOuts(kelt_pcdn::main_access::ServerConfig& config) {
  for (const LinkKeys& keys : {kEdgeLinkKeys, kClientLinkKeys}) {
    for (const auto key : {keys.rspTimeoutMs, keys.packetTimeoutMs, keys.deadlineMs, keys.handOverTimeoutMs}) {
      config.SetConfig(key, 600000);
    }
  }
}

inline P2PReq requestFor(uint64_t begin, uint64_t length) {
  P2PReq req;
  req.appId = 77;
  req.host = "cdn.example";
  req.taskId = 5;
  req.myPeerId = 1001;
  req.peerId = 2002;
  req.resId = std::string(40, 'a');
  req.fileName = "movie.mp4";
  req.rangeBegin = begin;
  req.rangeEnd = begin + length - 1;
  req.peerAddr = common::SockAddr("127.0.0.2:4000");
  return req;
}

// A link without sockets or a clock: the test plays the peer and moves the time.
class LinkRig : public signals::Receiver, private LinkHost {
 public:
  static constexpr uint32_t kId = 9;

  // The time starts just short of the stamps' wrap, so that every test crosses it.
  explicit LinkRig(const P2PReq& request, uint32_t start = UINT32_MAX - 50) : req(request), now(start) {
    link.emplace(P2PReqInner(req, kId), static_cast<LinkHost&>(*this));
    link->doneSignal.connect(this, [this](uint32_t, eP2PError result) {
      results.push_back(result);
      endedAfter = elapsed_;
    });
    link->pieceProcessor().dataSignal.connect(this,
                                              [this](uint32_t, uint64_t offset, const auto& data, uint64_t count) {
                                                runs.all.push_back({offset, data, count});
                                              });
  }
  ~LinkRig() override { link.reset(); }

  void init() { link->Init(now); }

  void pass(uint32_t ms) {
    for (; ms > 0; --ms) {
      ++now;
      if (++elapsed_ == timer_due_) link->OnRangeRspTimeout(now);
      if (elapsed_ % 30 == 0) link->OnTick(now);
      if (elapsed_ % 1000 == 0) link->OnStatTick(now);
    }
  }

  void answer(vex_vp2p::RangeResult result = vex_vp2p::RangeResult::kAccept) {
    answer(result, req.peerId, req.peerAddr);
  }
  void answer(vex_vp2p::RangeResult result, uint64_t peerId, const common::SockAddr& from,
              const std::string& resId = {}) {
    vex_vp2p::PeerRangeRsp rsp;
    rsp.fromPeerId = peerId;
    rsp.p2pTaskId = kId;
    rsp.resId = resId;
    rsp.result = result;
    rsp.encode();
    link->OnPeerRangeRsp(rsp, from, now);
  }

  // The packets from `first` to `last`, as an honest peer sends them.
  void receive(uint32_t first, uint32_t last, bool resent = false) {
    for (uint64_t position = packetOffset(0, first); position <= packetOffset(0, last); position += kPacketSize) {
      const uint64_t offset = req.rangeBegin + position;
      const auto size = static_cast<size_t>(std::min<uint64_t>(kPacketSize, req.rangeEnd - offset + 1));
      deliver(offset, testnet::Content(req.fileName).bytes(offset, size), req.peerAddr, resent);
    }
  }
  void receive(uint32_t seq) { receive(seq, seq); }

  void deliver(uint64_t offset, std::string_view payload, const common::SockAddr& from, bool resent = false) {
    vex_vp2p::PeerPacketDataV2 packet;
    packet.p2pTaskId = kId;
    packet.offset = offset;
    packet.flags = resent ? vex_vp2p::kResentFlag : 0;
    packet.payload = payload;
    packet.encode();
    link->OnPeerPacketData(packet, from, now);
  }

  void deliverFull(uint64_t peerId, uint64_t offset, std::string_view payload, const common::SockAddr& from,
                   std::string_view resId = {}) {
    vex_vp2p::PeerPacketData packet;
    packet.fromPeerId = peerId;
    packet.p2pTaskId = kId;
    packet.resId = resId;
    packet.offset = offset;
    packet.payload = payload;
    packet.encode();
    link->OnPeerPacketData(packet, from, now);
  }

  // What the peer has received of one kind.
  template <typename Message>
  std::vector<Message> sent() const {
    std::vector<Message> messages;
    for (const std::string& frame : frames) {
      if (Message message; message.decode(frame) == vex_vp2p::CodecResult::kOk) messages.push_back(message);
    }
    return messages;
  }

  uint64_t counter(P2pStat field) const { return counters.get(field, req.isP2P); }

  // Ends the link as the module does, and answers the statistics report.
  std::map<uint32_t, uint32_t> report(eP2PError result, bool cancelled = false) {
    link->reportLinkStat(result, cancelled, now);
    link.reset();
    std::map<uint32_t, uint32_t> values;
    counters.LoadStat(values);
    return values;
  }

  const P2PReq req;
  uint32_t now;
  kelt_pcdn::main_access::ServerConfig keys;
  P2pStatsMgr counters;
  std::vector<std::string> frames;  // Empty where a message could not be encoded.
  Runs runs;
  std::vector<eP2PError> results;
  uint32_t endedAfter = 0;
  size_t cutNotes = 0;                      // Range requests that had to be cut, as the link told.
  std::vector<common::SockAddr> elsewhere;  // Where the link said that the peer spoke from, other than its address.
  std::optional<P2PLink> link;

 private:
  const kelt_pcdn::main_access::ServerConfig& config() const override { return keys; }
  P2pStatsMgr& stats() override { return counters; }
  void sendToPeer(vex_vp2p::BaseMsg& message, const P2PReq& /*req*/) override {
    frames.emplace_back(message.toWire(false));
  }
  void noteRequestCut(const P2PReq& /*req*/, const vex_vp2p::PeerRangeReq& /*sent*/) override { ++cutNotes; }
  void notePeerElsewhere(const P2PReq& /*req*/, const common::SockAddr& at) override { elsewhere.push_back(at); }
  common::TaskId startRspTimer(uint32_t /*p2pTaskId*/, uint32_t delayMs) override {
    timer_due_ = elapsed_ + delayMs;
    return 1;
  }
  void cancelRspTimer(common::TaskId& timer) override {
    if (std::exchange(timer, common::kNoTask) != common::kNoTask) timer_due_ = 0;
  }

  uint32_t elapsed_ = 0;
  uint32_t timer_due_ = 0;
};

}  // namespace test
