#include "testnet/edge_node.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/poller.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/messages/peer_messages.h"
#include "protocol/messages/transfer_messages.h"
#include "testnet/edge_wire.h"
#include "testnet/range_sender.h"
#include "transfer/geometry.h"

namespace testnet {
namespace {

using common::SockAddr;
using namespace std::chrono_literals;
using namespace vex_vp2p;
using Clock = EdgeWire::Clock;

constexpr auto kRepeatPeriod = 250ms;
constexpr auto kRangeLife = 3s;
constexpr auto kClientLife = 60s;
constexpr auto kFirstStunPeriod = 100ms;  // Until the server has answered.
constexpr auto kStunPeriod = 1s;
// What a paced node that overslept its 1 ms wait may send at once: a link at the pace passes no more in that time, and
// a larger burst at loopback speed would overflow a receiver that a real link never could.
constexpr auto kRateBurst = 2ms;
constexpr uint32_t kIdleWaitMs = 10;
constexpr uint32_t kPiecesPerTurn = 2;  // Then requests and reports get their turn again.
// A reported loss is repeated a dozen times. Sent all at once, the repeats of one overflow at the receiver cause the
// next, and keep answers and new data waiting until every transfer times out.
constexpr uint32_t kRepeatsPerTurn = 32;
constexpr size_t kMaxFrame = 2048;

struct ServedFile {
  Content content;
  uint64_t size;
};

struct Client {
  SockAddr address;
  uint32_t sent = 0;  // Messages that the client can count; it takes the shortfall for loss.
  uint32_t pingsHeard = 0;
  Clock::time_point lastHeard = {};
  Clock::time_point lastPinged = {};
};

// The address is part of it because a restarted engine counts its transfers from 1 again.
using RangeKey = std::pair<SockAddr, uint32_t>;

struct Range {
  RangeSender sender;
  std::shared_ptr<Client> client;
  Clock::time_point expiry;
};

}  // namespace

class EdgeNode::Server {
 public:
  // What other threads may touch. The node's thread exchanges it with its own copies once a turn, so that it does
  // not hold the lock while it works.
  struct Shared {
    EdgeKnobs knobs;
    EdgeCounters counters;
    std::map<std::string, ServedFile> files;
    SockAddr stunServer;
    bool leave = false;
    bool stop = false;
  };

  Server(const SockAddr& local, uint64_t peerId) : wire_(local, knobs_), outlet_{peerId, wire_, knobs_} {
    thread_ = std::thread([this] { run(); });
  }

  ~Server() {
    change([](Shared& shared) { shared.stop = true; });
    thread_.join();
  }

  uint64_t peerId() const { return outlet_.peerId; }

  double cpuSeconds() {
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }
  const SockAddr& address() const { return wire_.address(); }

  template <typename Function>
  std::invoke_result_t<Function, Shared&> with(Function function) {
    const std::lock_guard guard(mutex_);
    return function(shared_);
  }

  template <typename Function>
  void change(Function function) {
    with(function);
    poller_.wake();
  }

 private:
  void run() {
    for (bool stop = false; !stop;) {
      wait();
      const size_t received = wire_.socket().receiveBatch(batch_).count;
      now_ = Clock::now();
      bool leaving = false;
      with([&](Shared& shared) {
        knobs_ = shared.knobs;
        if (stun_server_ != shared.stunServer) next_stun_ping_ = now_;
        stun_server_ = shared.stunServer;
        leaving = std::exchange(shared.leave, false);
        stop = shared.stop;
      });

      for (size_t i = 0; i < received; ++i) onDatagram(batch_.bytes(i), SockAddr(batch_.sender(i)));
      if (leaving) sayGoodbye();
      if (!isSilent()) work();
      expireRanges();

      // Counters first: whoever has seen an effect must find it counted.
      with([this](Shared& shared) { shared.counters = counters_; });
      wire_.flush();
    }
  }

  void wait() {
    const bool sending = !unsent_.empty() && !isSilent();
    // A paced node that has the rate to spend goes on at once: a wait of a millisecond a turn would be its pace.
    if ((sending && maySend()) || (isRepeatDue() && !isSilent())) return;
    platform::PollItem socket{.handle = wire_.socket().handle(), .wantRead = true};
    poller_.wait({&socket, 1}, sending || wire_.holdsDelayed() ? 1 : kIdleWaitMs);
  }

  void work() {
    pingStunServer();
    pingClients();
    repeatRanges();
    // A range that finds the rate spent keeps its place, or under a rate limit the same range would
    // always come first and spend it, and every other one would starve.
    for (uint32_t i = 0; i < kPiecesPerTurn && !unsent_.empty() && maySend(); ++i) sendPiece();
  }

  bool isSilent() const {
    return knobs_.silent || (knobs_.silentAfterBytes && counters_.bytesServed >= *knobs_.silentAfterBytes);
  }

  bool isStunServer(const SockAddr& from) const { return from.getIPAddress() == stun_server_.getIPAddress(); }

  uint32_t stamp() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
  }

  void send(BaseMsg& message, const SockAddr& to) {
    contacted_.insert(to);
    wire_.send(message.toWire(knobs_.scramble), to);
  }

  void send(BaseMsg& message, Client& client) {
    ++client.sent;
    send(message, client.address);
  }

  // Reception

  void onDatagram(std::string_view datagram, const SockAddr& from) {
    if (isSilent() || wire_.losesOne() || !package_.parse(datagram)) return;
    if (knobs_.onlyAfterPunch && !contacted_.contains(from) && !isStunServer(from)) return;
    dispatch<PeerRangeReq, PeerDataAckMsg, PeerRemoveRange, PeerPingReq, PeerPingRsp, PtlPunchNodeReq, PtlPunchNodeRsp,
             PeerLeaveNetwork, StunPingRsp, PtlCmdSomeOneCallYou>(from);
  }

  template <typename... Messages>
  void dispatch(const SockAddr& from) {
    const auto decodeAndHandle = [&](auto message) {
      if (message.decodePackage(package_) == CodecResult::kOk) on(message, from);
    };
    ((package_.getCmd() == Messages::kCmd ? decodeAndHandle(Messages()) : void()), ...);
  }

  // Clients

  const std::shared_ptr<Client>& heardFrom(uint64_t peerId, const SockAddr& from) {
    std::shared_ptr<Client>& client = clients_[peerId];
    if (!client || client->address != from) client = std::make_shared<Client>(Client{from});
    client->lastHeard = now_;
    return client;
  }

  void on(const PtlPunchNodeReq& punch, const SockAddr& from) {
    if (punch.toPeerId != peerId()) return;
    ++counters_.punches;
    PtlPunchNodeRsp answer;
    answer.fromPeerId = peerId();
    answer.toPeerId = punch.fromPeerId;
    answer.isPermit = knobs_.refusePunch ? 0 : 1;
    send(answer, from);
    if (!knobs_.refusePunch) heardFrom(punch.fromPeerId, from);
  }

  void on(const PtlPunchNodeRsp& answer, const SockAddr& from) {
    if (answer.isPermit == 0) return;
    ++counters_.punchPermits;
    heardFrom(answer.fromPeerId, from);
  }

  void on(const PeerPingReq& ping, const SockAddr& from) {
    ++counters_.pings;
    Client& client = *heardFrom(ping.fromPeerId, from);
    PeerPingRsp answer;
    answer.fromPeerId = peerId();
    answer.echoedStamp = ping.sendStamp;
    answer.sent = ping.totalSentPkt;
    answer.received = std::min(++client.pingsHeard, ping.totalSentPkt);
    send(answer, client);
  }

  void on(const PeerPingRsp& answer, const SockAddr& from) {
    ++counters_.pingAnswers;
    ++heardFrom(answer.fromPeerId, from)->pingsHeard;  // The client counts its answers among its pings.
  }

  void on(const PeerLeaveNetwork& notice, const SockAddr& /*from*/) {
    counters_.leaves.push_back({notice.fromPeerId, notice.reason});
    clients_.erase(notice.fromPeerId);
  }

  void pingClients() {
    std::erase_if(clients_, [this](const auto& entry) { return now_ - entry.second->lastHeard > kClientLife; });
    for (const auto& entry : clients_) {
      Client& client = *entry.second;
      if (now_ - client.lastPinged < std::chrono::milliseconds(knobs_.pingIntervalMs)) continue;
      client.lastPinged = now_;
      PeerPingReq ping;
      ping.fromPeerId = peerId();
      ping.sendStamp = stamp();
      ping.totalSentPkt = client.sent + 1;
      ping.wanUploadUsableSubstreamNum = knobs_.freeSubStreams;
      ping.lanUploadUsableSubstreamNum = knobs_.freeSubStreams;
      send(ping, client);
    }
  }

  void sayGoodbye() {
    PeerLeaveNetwork notice;
    notice.fromPeerId = peerId();
    for (const auto& entry : std::exchange(clients_, {})) send(notice, *entry.second);
  }

  // The NAT-traversal server

  void pingStunServer() {
    if (stun_server_.isEmpty() || now_ < next_stun_ping_) return;
    next_stun_ping_ = now_ + (counters_.stunAnswers == 0 ? kFirstStunPeriod : kStunPeriod);
    StunPingReq ping;
    ping.peerId = peerId();
    ping.sendStamp = stamp();
    send(ping, stun_server_);
  }

  void on(const StunPingRsp& answer, const SockAddr& /*from*/) {
    if (answer.result != 0) return;
    ++counters_.stunAnswers;
    public_address_ = SockAddr(answer.natIp, answer.natPort);
  }

  void on(const PtlCmdSomeOneCallYou& call, const SockAddr& /*from*/) {
    ++counters_.calls;
    if (knobs_.refusePunch) return;
    PtlPunchNodeReq punch;
    punch.fromPeerId = peerId();
    punch.localIp = address().ipv4();
    punch.localPort = address().getPort();
    punch.natIp = public_address_.ipv4();
    punch.natPort = public_address_.getPort();
    punch.toPeerId = call.peerId;
    send(punch, SockAddr(call.natIp, call.natPort));
  }

  // Ranges

  // Every copy of a request is answered, since the answer to the last may be lost; none starts the range again.
  void on(const PeerRangeReq& request, const SockAddr& from) {
    ++counters_.rangeRequests;
    const std::shared_ptr<Client>& client = heardFrom(request.fromPeerId, from);
    PeerRangeRsp answer;
    answer.fromPeerId = peerId();
    answer.p2pTaskId = request.p2pTaskId;
    answer.taskId = request.taskId;
    answer.resId = request.resId;
    if (!ranges_.contains({from, request.p2pTaskId})) {
      answer.result = admit(request, client);
      ++(answer.result == RangeResult::kAccept ? counters_.rangesAccepted : counters_.rangesRefused);
    }
    send(answer, *client);
  }

  RangeResult admit(const PeerRangeReq& request, const std::shared_ptr<Client>& client) {
    if (knobs_.refusal != 0) return static_cast<RangeResult>(knobs_.refusal);
    const std::optional<ServedFile> file = with([&](const Shared& shared) {
      const auto found = shared.files.find(request.resId);
      return found != shared.files.end() ? std::optional(found->second) : std::nullopt;
    });
    if (!file) return RangeResult::kNoRequireFile;
    if (request.ranges.size() != 1) return RangeResult::kSysBadStatus;
    const auto [first, last] = *request.ranges.begin();
    if (first > last || last >= file->size || last - first >= kelt_pcdn::p2plib::kMaxRangeLen) {
      return RangeResult::kNoRequireData;
    }

    const RangeKey key(client->address, request.p2pTaskId);
    const auto range = std::make_shared<Range>(
        Range{RangeSender(request, client->address, file->content, outlet_), client, now_ + kRangeLife});
    by_age_.push_back(ranges_.emplace(key, range).first);
    unsent_.push_back(range);
    return RangeResult::kAccept;
  }

  void on(const PeerDataAckMsg& ack, const SockAddr& from) {
    ++counters_.acks;
    const auto found = ranges_.find({from, ack.p2pTaskId});
    if (found == ranges_.end()) return;
    const uint32_t resent = found->second->sender.resendMissing(ack);
    found->second->client->sent += resent;
    counters_.packetsResent += resent;
  }

  void on(const PeerRemoveRange& removal, const SockAddr& from) {
    ++counters_.rangeRemovals;
    const auto found = ranges_.find({from, removal.p2pTaskId});
    if (found != ranges_.end()) found->second->sender.stop();
  }

  // The ranges take turns piece by piece, so that none waits long enough to time out.
  void sendPiece() {
    const std::shared_ptr<Range> range = std::move(unsent_.front());
    unsent_.pop_front();
    for (uint32_t i = 0; i < kelt_pcdn::p2plib::kPacketsPerPiece && range->sender.hasUnsent() && maySend(); ++i) {
      const uint32_t size = range->sender.sendNext();
      counters_.bytesServed += size;
      if (size != 0) ++range->client->sent;
      spendRate(size);
    }
    if (range->sender.hasUnsent()) {
      unsent_.push_back(range);
    } else {
      repeats_.emplace_back(now_ + kRepeatPeriod, range);
    }
  }

  bool maySend() const { return !isSilent() && (knobs_.bytesPerSecond == 0 || rate_clock_ <= now_); }

  void spendRate(uint64_t bytes) {
    if (knobs_.bytesPerSecond == 0) return;
    const std::chrono::nanoseconds cost(bytes * std::nano::den / knobs_.bytesPerSecond);
    rate_clock_ = std::max(rate_clock_, now_ - kRateBurst) + cost;
  }

  // Most repeats find their transfer over, and go uncounted there. They stay out of the client's sent count, or a
  // perfect path would look lossy.
  void repeatRanges() {
    const uint64_t limit = counters_.packetsResent + kRepeatsPerTurn;
    while (isRepeatDue() && counters_.packetsResent < limit) {
      const std::shared_ptr<Range> range = std::move(repeats_.front().second);
      repeats_.pop_front();
      if (range->sender.isStopped()) continue;
      counters_.packetsResent += range->sender.repeat();
      repeats_.emplace_back(now_ + kRepeatPeriod, range);
    }
  }

  bool isRepeatDue() const { return !repeats_.empty() && repeats_.front().first <= now_; }

  void expireRanges() {
    for (; !by_age_.empty() && by_age_.front()->second->expiry <= now_; by_age_.pop_front()) {
      by_age_.front()->second->sender.stop();
      ranges_.erase(by_age_.front());
    }
  }

  using Ranges = std::map<RangeKey, std::shared_ptr<Range>>;

  std::mutex mutex_;
  Shared shared_;
  platform::Poller poller_;

  // The rest is the thread's own.
  EdgeKnobs knobs_;
  EdgeCounters counters_;
  EdgeWire wire_;
  RangeSender::Outlet outlet_;
  platform::DatagramBatch batch_;
  EasyPackage package_{kMaxFrame};
  Clock::time_point now_;

  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  std::set<SockAddr> contacted_;
  SockAddr stun_server_;
  SockAddr public_address_;
  Clock::time_point next_stun_ping_;

  Ranges ranges_;
  std::deque<Ranges::iterator> by_age_;
  std::deque<std::shared_ptr<Range>> unsent_;
  std::deque<std::pair<Clock::time_point, std::shared_ptr<Range>>> repeats_;  // By due time.
  Clock::time_point rate_clock_;  // When the bytes sent so far are paid for.

  std::thread thread_;
};

EdgeNode::EdgeNode(const SockAddr& local, uint64_t peerId) : server_(std::make_unique<Server>(local, peerId)) {}

EdgeNode::~EdgeNode() = default;

uint64_t EdgeNode::peerId() const { return server_->peerId(); }

SockAddr EdgeNode::address() const { return server_->address(); }

void EdgeNode::addResource(const std::string& resId, const std::string& contentName, uint64_t size) {
  server_->with([&](Server::Shared& shared) {
    shared.files.insert_or_assign(resId, ServedFile{Content(contentName), size});
  });
}

void EdgeNode::removeResource(const std::string& resId) {
  server_->with([&](Server::Shared& shared) { shared.files.erase(resId); });
}

bool EdgeNode::hasResource(const std::string& resId) const {
  return server_->with([&](const Server::Shared& shared) { return shared.files.contains(resId); });
}

void EdgeNode::registerWith(const SockAddr& stunServer) {
  server_->change([&](Server::Shared& shared) { shared.stunServer = stunServer; });
}

void EdgeNode::leave() {
  server_->change([](Server::Shared& shared) { shared.leave = true; });
}

void EdgeNode::adjust(const std::function<void(EdgeKnobs&)>& change) {
  server_->change([&](Server::Shared& shared) { change(shared.knobs); });
}

void EdgeNode::setKnobs(const EdgeKnobs& knobs) {
  adjust([&](EdgeKnobs& current) { current = knobs; });
}

EdgeKnobs EdgeNode::knobs() const {
  return server_->with([](const Server::Shared& shared) { return shared.knobs; });
}

EdgeCounters EdgeNode::counters() const {
  return server_->with([](const Server::Shared& shared) { return shared.counters; });
}

double EdgeNode::cpuSeconds() const { return server_->cpuSeconds(); }

}  // namespace testnet
