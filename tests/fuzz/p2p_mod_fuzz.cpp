// Plays an edge node, a second socket on its IP, a client peer with a second socket behind its IP, and a stranger
// against the module on real sockets: any sequence of range answers, data packets of either form and stops, for any
// transfer, about any resource. Whatever they send, a transfer hands over only bytes of its own resource, each once
// and inside its range; it ends at most once and never after its stop, succeeds only with the whole range, and ends
// with a refusal only when its own peer refused.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "protocol/udp_protocol.h"
#include "testnet/loopback.h"
#include "transfer/link_rig.h"
#include "transfer/p2p_client.h"

namespace {

using namespace test;
using namespace vex_vp2p;
using common::SockAddr;
using enum eP2PError;

void require(bool holds) {
  if (!holds) std::abort();
}

// The sockets by their part. The first two share an IP, and so do the next two.
enum Socket : uint8_t { kEdge, kEdgesIp, kClient, kClientsIp, kStranger, kSockets };
constexpr uint8_t kHostOf[kSockets] = {2, 2, 3, 3, 4};

eP2PError refusalOf(uint8_t result) {
  switch (result) {
    case 1: return P2P_ERR_NO_ENOUGH_BW;
    case 2: return P2P_ERR_NO_REQUIRE_FILE;
    case 3: return P2P_ERR_NO_REQUIRE_DATA;
    case 5: return P2P_ERR_RATE_LIMIT;
    default: return P2P_ERR_REFUSED;
  }
}

bool isRefusal(eP2PError result) { return result >= P2P_ERR_NO_ENOUGH_BW && result <= P2P_ERR_REFUSED; }

struct Transfer {
  // An edge node speaks from its own address; a client peer from any port of its IP.
  bool isSpokenForBy(Socket from) const { return req.isP2P ? kHostOf[from] == kHostOf[peer] : from == peer; }

  P2PReq req;
  Socket peer = kEdge;
  uint32_t id = kInvalidP2pTaskId;
  Runs runs;
  std::vector<eP2PError> results;
  bool stopped = false;
  std::set<eP2PError> refusals;  // That its peer sent.
};

class Harness : private IP2PCallback {
 public:
  Harness() {
    udp_thread_->start();
    peer_thread_->start();
    holdOffTimeOuts(config_);  // Only the peers end a transfer.
    module_udp_->Start();
    client_.initSdk({}, module_udp_, udp_thread_, &config_);
    for (uint8_t socket = 0; socket < kSockets; ++socket) {
      sockets_[socket] =
          std::make_unique<common::UdpProtocol>(peer_thread_, SockAddr(testnet::ownIp(kHostOf[socket]), 0));
      sockets_[socket]->Start();
    }
  }

  void run(FuzzedDataProvider& input) {
    Transfer transfers[3] = {transferTo(input, kEdge, 'a', false), transferTo(input, kEdge, 'b', false),
                             transferTo(input, kClient, 'a', true)};
    Transfer probe;
    probe.req = requestFor(0, 1);
    probe.req.resId = std::string(40, 'p');
    probe.req.fileName = "probe";
    probe.req.peerAddr = address(kStranger);
    probe.req.peerId = 4004;
    probe.req.isP2P = true;
    probe.peer = kStranger;
    for (Transfer& transfer : transfers) start(transfer);
    start(probe);
    udp_thread_->syncCallUntilRun([] {}, "a turn");  // The links have sent their requests.

    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
      takeStep(input, transfers, probe.id);
    }
    awaitProbe(probe);
    for (Transfer& transfer : transfers) stop(transfer);
    stop(probe);
    udp_thread_->syncCallUntilRun([] {}, "a turn");  // Posted ends have run.

    const std::lock_guard guard(mutex_);
    for (const Transfer& transfer : transfers) {
      require(transfer.results.size() <= 1);
      require(transfer.runs.areSound(transfer.req));
      if (transfer.results.empty()) continue;
      const eP2PError result = transfer.results[0];
      require(result != P2P_OK || transfer.runs.size() == transfer.req.rangeEnd - transfer.req.rangeBegin + 1);
      require(!isRefusal(result) || transfer.refusals.contains(result));
    }
    require(probe.results == std::vector{P2P_OK} && probe.runs.areExactly(probe.req));
    running_.clear();
  }

 private:
  SockAddr address(Socket socket) const { return {testnet::ownIp(kHostOf[socket]), sockets_[socket]->GetLocalPort()}; }
  SockAddr moduleAddress() const { return {testnet::ownIp(1), module_udp_->GetLocalPort()}; }

  Transfer transferTo(FuzzedDataProvider& input, Socket peer, char resource, bool isP2P) {
    const auto length = input.ConsumeIntegralInRange<uint64_t>(1, 3 * kPieceSize);
    Transfer transfer;
    transfer.req = requestFor(input.ConsumeIntegralInRange<uint64_t>(0, UINT64_MAX - length), length);
    transfer.req.taskId = resource;
    transfer.req.peerId = 2000 + peer;
    transfer.req.resId = std::string(40, resource);
    transfer.req.fileName = std::string(1, resource) + ".mp4";
    transfer.req.peerAddr = address(peer);
    transfer.req.isP2P = isP2P;
    transfer.peer = peer;
    return transfer;
  }

  // Callbacks take the module's lock before this one, so the module is never called with this one held.
  void start(Transfer& transfer) {
    transfer.id = client_.startTask(transfer.req, this);
    require(transfer.id != kInvalidP2pTaskId);
    const std::lock_guard guard(mutex_);
    running_[transfer.id] = &transfer;
  }

  void stop(Transfer& transfer) {
    client_.stopTask(transfer.id);
    const std::lock_guard guard(mutex_);
    transfer.stopped = true;
  }

  void takeStep(FuzzedDataProvider& input, Transfer (&transfers)[3], uint32_t probeId) {
    const auto from = static_cast<Socket>(input.ConsumeIntegralInRange<uint8_t>(0, kSockets - 1));
    const auto choice = input.ConsumeIntegralInRange<uint8_t>(0, 3);
    Transfer* target = choice < 3 ? &transfers[choice] : nullptr;
    const uint32_t id = target != nullptr ? target->id : input.ConsumeIntegral<uint32_t>();
    if (id == probeId) return;

    // The other resource is what the issue of a node that serves us both would be about.
    const char own = target != nullptr ? target->req.resId[0] : 'x';
    const char other = own == 'a' ? 'b' : 'a';
    const bool rightPeerId = input.ConsumeBool();
    const auto resource = input.ConsumeIntegralInRange<uint8_t>(0, 2);
    const std::string resId = resource == 0 ? std::string(40, own) : resource == 1 ? "" : std::string(40, other);
    const uint64_t peerId = rightPeerId && target != nullptr ? target->req.peerId : input.ConsumeIntegral<uint64_t>();
    const bool scrambled = input.ConsumeBool();
    const auto kind = input.ConsumeIntegralInRange<uint8_t>(0, 3);
    const bool named = target != nullptr && peerId == target->req.peerId && resource != 2;
    const bool genuine = target != nullptr && target->isSpokenForBy(from) && (kind == 2 || named);

    if (kind == 0) {
      PeerRangeRsp rsp;
      rsp.fromPeerId = peerId;
      rsp.p2pTaskId = id;
      rsp.taskId = input.ConsumeIntegral<uint32_t>();
      rsp.resId = resId;
      rsp.result = RangeResult{input.ConsumeIntegralInRange<uint8_t>(0, 6)};
      if (genuine && rsp.result != RangeResult::kAccept) {
        const std::lock_guard guard(mutex_);
        target->refusals.insert(refusalOf(static_cast<uint8_t>(rsp.result)));
      }
      sockets_[from]->Send(rsp, scrambled, moduleAddress());
      return;
    }
    if (kind == 3) {
      if (target != nullptr) stop(*target);
      return;
    }

    // Only what would pass for the peer's own has the right bytes; anything else has the other resource's, so that
    // it shows if it gets through.
    const uint64_t begin = target != nullptr ? target->req.rangeBegin : 0;
    uint64_t offset = begin + input.ConsumeIntegralInRange<uint64_t>(0, 3 * kPieceSize / kPacketSize) * kPacketSize;
    if (input.ConsumeBool()) offset += input.ConsumeIntegral<uint64_t>();
    const size_t size = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, 1100) : kPacketSize;
    const std::string payload = testnet::Content(std::string(1, genuine ? own : other) + ".mp4").bytes(offset, size);
    const uint8_t flags = input.ConsumeBool() ? kResentFlag : 0;
    if (kind == 1) {
      PeerPacketData packet;
      packet.fromPeerId = peerId;
      packet.taskId = input.ConsumeIntegral<uint32_t>();
      packet.p2pTaskId = id;
      packet.resId = resId;
      packet.offset = offset;
      packet.flags = flags;
      packet.payload = payload;
      sockets_[from]->Send(packet, scrambled, moduleAddress());
    } else {
      PeerPacketDataV2 packet;
      packet.p2pTaskId = id;
      packet.offset = offset;
      packet.flags = flags;
      packet.payload = payload;
      sockets_[from]->Send(packet, scrambled, moduleAddress());
    }
  }

  // Datagrams that one thread sends over loopback are taken in order, so once the probe's byte is in, all that came
  // before it has been handled. A datagram may still be lost to a full socket, so the probe is sent until it lands.
  void awaitProbe(const Transfer& probe) {
    const std::string payload = testnet::Content(probe.req.fileName).bytes(0, 1);
    PeerPacketDataV2 packet;
    packet.p2pTaskId = probe.id;
    packet.payload = payload;
    std::unique_lock lock(mutex_);
    for (int attempt = 0; probe.results.empty(); ++attempt) {
      require(attempt < 500);
      lock.unlock();
      sockets_[kStranger]->Send(packet, false, moduleAddress());
      lock.lock();
      probe_landed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !probe.results.empty(); });
    }
  }

  Transfer& running(uint32_t id) {
    const auto found = running_.find(id);
    require(found != running_.end());
    Transfer& transfer = *found->second;
    require(!transfer.stopped && transfer.results.empty());
    return transfer;
  }

  void onPeerData(uint32_t id, uint64_t offset, std::shared_ptr<common::MemBuffer> data, uint64_t count) override {
    const std::lock_guard guard(mutex_);
    running(id).runs.all.push_back({offset, std::move(data), count});
  }

  void onPeerDone(uint32_t id, eP2PError result, const P2pTaskStat* /*stat*/) override {
    const std::lock_guard guard(mutex_);
    running(id).results.push_back(result);
    probe_landed_.notify_all();
  }

  const std::shared_ptr<common::WorkThread> udp_thread_ = std::make_shared<common::WorkThread>("pcdn_udp");
  const std::shared_ptr<common::WorkThread> peer_thread_ = std::make_shared<common::WorkThread>("peers");
  const std::shared_ptr<common::UdpProtocol> module_udp_ = std::make_shared<common::UdpProtocol>(udp_thread_);
  kelt_pcdn::main_access::ServerConfig config_;
  P2PClient& client_ = *P2PClient::Instance();
  std::unique_ptr<common::UdpProtocol> sockets_[kSockets];

  std::mutex mutex_;
  std::condition_variable probe_landed_;
  std::map<uint32_t, Transfer*> running_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness& harness = *new Harness;  // Threads and sockets for the whole run; never torn down.
  FuzzedDataProvider input(data, size);
  harness.run(input);
  return 0;
}
