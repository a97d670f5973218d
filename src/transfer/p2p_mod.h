#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/critical_section.h"
#include "base/log_limit.h"
#include "base/signals.h"
#include "base/task_scope.h"
#include "protocol/udp_protocol.h"
#include "transfer/in_flight_bound.h"
#include "transfer/link_host.h"
#include "transfer/p2p_callback.h"
#include "transfer/p2p_client.h"
#include "transfer/p2p_link.h"

namespace kelt_pcdn::p2plib {

// The table of running transfers. It routes the peers' messages to their links, drives all links
// from one timer and passes their data and results on.
//
// Any thread may start and stop a transfer, but links run, end and die on "pcdn_udp" alone. One
// lock guards the table, the links and the counters, and a packet takes it once.
//
// When the socket overflows, the links that start wait their turn, in order, while what all links await exceeds
// what the socket holds (InFlightBound); a link's timers start with its request.
//
// The packets that the socket hands over together are a batch: they share one reading of the clock, and the runs that
// their links hand over reach the entries together, at the batch's end or every few runs, so that
// the engine thread is woken once for all of them.
class P2PMod final : public signals::Receiver, private LinkHost, public std::enable_shared_from_this<P2PMod> {
 public:
  P2PMod(std::shared_ptr<common::UdpProtocol> udpProtocol, std::shared_ptr<common::WorkThread> udpThread,
         const main_access::ServerConfig& config);

  void initSdk(const P2PInitInfo& info);
  // Waits for "pcdn_udp". Every transfer ends without a callback, and no other starts.
  void unitSdk();

  uint32_t startTask(P2PReq req, IP2PCallback* callback);
  void stopTask(uint32_t p2pTaskId, uint32_t reason);
  void movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to);

  void LoadStat(std::map<uint32_t, uint32_t>& report, uint64_t billId);
  void AddStat(const BwComposition& composition, bool isP2P);

 private:
  struct P2PTaskEntry {
    P2PTaskEntry(P2PReqInner req, LinkHost& host, IP2PCallback* receiver)
        : link(std::move(req), host), callback(receiver) {}

    P2PLink link;
    IP2PCallback* callback;  // Null once stopped.
  };

  static bool checkTaskParamValid(const P2PReq& req);
  uint32_t nextTaskId();
  P2PTaskEntry* findTask(uint32_t p2pTaskId);
  uint32_t batchNow();
  void endBatch();
  void startLink(uint32_t p2pTaskId);
  void onSocketDrops(uint32_t drops);
  void reportLosses(uint32_t now);
  uint64_t awaitedBytes() const;
  void admitWaiting(uint32_t now);
  void tickEvery(uint32_t periodMs, void (P2PMod::*tick)(uint32_t now));
  void tickLinks(uint32_t now);
  void tickStats(uint32_t now);
  bool checkLostTails(uint32_t now);

  template <typename Message>
  void listen(void (P2PMod::*handler)(const Message&, const common::SockAddr&));
  void onPeerRangeRsp(const vex_vp2p::PeerRangeRsp& rsp, const common::SockAddr& from);
  void onPeerPacketData(const vex_vp2p::PeerPacketData& msg, const common::SockAddr& from);
  void onPeerPacketDataV2(const vex_vp2p::PeerPacketDataV2& msg, const common::SockAddr& from);
  template <typename Message>
  void routePacket(const Message& msg, const common::SockAddr& from, bool strayIsP2P);

  void onPeerData(uint32_t p2pTaskId, uint64_t offset, const std::shared_ptr<common::MemBuffer>& data,
                  uint64_t msgCount);
  void handOver(uint32_t p2pTaskId, uint64_t offset, const std::shared_ptr<common::MemBuffer>& data, uint64_t msgCount);
  void handOverHeld();
  void onPeerDone(uint32_t p2pTaskId, eP2PError result);
  void endTask(uint32_t p2pTaskId, eP2PError result);
  void cancelTask(uint32_t p2pTaskId, uint32_t reason);

  P2pStatsMgr& GetStatsMgrByBillId(uint64_t billId);
  void SetStatsMgrByAppid(uint64_t appId);
  void countTaskStart(const P2PReqInner& req);

  // LinkHost
  const main_access::ServerConfig& config() const override { return config_; }
  P2pStatsMgr& stats() override;
  void sendToPeer(vex_vp2p::BaseMsg& message, const P2PReq& req) override;
  void noteRequestCut(const P2PReq& req, const vex_vp2p::PeerRangeReq& sent) override;
  void notePeerElsewhere(const P2PReq& req, const common::SockAddr& at) override;
  common::TaskId startRspTimer(uint32_t p2pTaskId, uint32_t delayMs) override;
  void cancelRspTimer(common::TaskId& timer) override;

  const std::shared_ptr<common::UdpProtocol> udp_protocol_;
  const main_access::ServerConfig& config_;

  CriticalSection lock_;
  bool running_ = false;
  std::map<uint64_t, P2pStatsMgr> stats_mgrs_;  // Application ids and billing ids share it.
  P2pStatsMgr* current_stats_ = nullptr;
  std::map<uint32_t, P2PTaskEntry> tasks_;  // Emptied by unitSdk: a dying link still needs the module.
  std::deque<uint32_t> cut_tasks_;          // The latest tasks whose range requests had to be cut.
  InFlightBound in_flight_;
  std::deque<uint32_t> waiting_;  // Links not yet started, in the order of their start.
  // Anyone may send answers and packets for transfers that we do not have; the ends of ours bring some too.
  LogLimit stray_answer_log_;
  LogLimit stray_packet_log_;
  // Under an overload nearly every receive reports drops.
  LogLimit drops_log_;
  uint32_t dropped_since_log_ = 0;
  // The links hear of drops at the end of the batch that told of them.
  bool losses_to_report_ = false;
  std::optional<uint32_t> losses_reported_;
  bool tails_to_check_ = false;
  std::vector<uint32_t> expecting_losses_;  // Links that report a gap as soon as a packet shows it.

  // The batch of packets in progress, on "pcdn_udp".
  struct HandOver {
    uint32_t p2pTaskId;
    uint64_t offset;
    std::shared_ptr<common::MemBuffer> data;
    uint64_t msgCount;
  };
  bool in_batch_ = false;
  std::optional<uint32_t> batch_now_;
  std::vector<HandOver> held_;

  common::TaskScope work_;
};

}  // namespace kelt_pcdn::p2plib
