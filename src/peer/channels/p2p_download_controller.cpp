#include "peer/channels/p2p_download_controller.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kStep = 1;

}  // namespace

uint32_t P2PDownloadController::Packets::lossRate() const { return 10000 - Utils::perTenThousand(recv, sent); }

P2PDownloadController::P2PDownloadController(PeerNodeType nodeType, std::shared_ptr<common::WorkThread> mainThread,
                                             const ServerConfig& config, LinkCounter countRealLinks)
    : node_type_(nodeType),
      config_(config),
      count_real_links_(std::move(countRealLinks)),
      theory_p2p_link_num_(configured(ConfigKey::kEdgeInitialLinks, ConfigKey::kClientInitialLinks)),
      cycle_start_(nowMs()),
      real_link_stat_(workableConfig(config, ConfigKey::kBudgetLongCycleSec)),
      work_(std::move(mainThread)) {
  LOG_INFO("[p2pDownCtl] %s constructor", name());
  postTick();
}

P2PDownloadController::~P2PDownloadController() { LOG_INFO("[p2pDownCtl] %s destructor", name()); }

void P2PDownloadController::Update(uint64_t peerId, uint32_t sent, uint32_t recv) {
  if (!PingSample{sent, recv}.isPlausible()) return;
  recv = std::min(recv, sent);
  for (Packets* sum : {&per_peer_[peerId], &cycle_}) {
    sum->sent += sent;
    sum->recv += recv;
  }
  LOG_DEBUG("[p2pDownCtl] update, peerId %llu sent %u recv %u cycleSent %u cycleRecv %u", peerId, sent, recv,
            cycle_.sent, cycle_.recv);
}

void P2PDownloadController::postTick() {
  work_.postAfter(kTickMs, [this] {
    LinkNumOnTimeout(nowMs());
    postTick();
  });
}

void P2PDownloadController::LinkNumOnTimeout(uint32_t now) {
  RecordRealP2PDownloadLinkNum(now);
  if (!IsAdjust(now)) return;
  LOG_INFO("[p2pDownCtl] %s theoryP2pLinkNum %d", name(), theory_p2p_link_num_);
  cycle_start_ = now;
  Prepare();
  AdjustDownloadP2pLinkNum();
  endCycle();
}

void P2PDownloadController::RecordRealP2PDownloadLinkNum(uint32_t now) {
  const uint32_t real = count_real_links_(node_type_);
  if (real != 0) real_link_stat_.add(real, now);
  LOG_DEBUG("[p2pDownCtl] %s realP2pLinkNum: %u", name(), real);
}

// A short cycle must be richer in packets than a long one.
bool P2PDownloadController::IsAdjust(uint32_t now) const {
  const uint64_t shortCycleMs = uint64_t{config_.GetConfig(ConfigKey::kBudgetMinCycleSec)} * 1000;
  const uint64_t longCycleMs = uint64_t{workableConfig(config_, ConfigKey::kBudgetLongCycleSec)} * 1000;
  const uint32_t minRecv = config_.GetConfig(ConfigKey::kBudgetMinRecvPackets);
  const uint32_t maxRecv = config_.GetConfig(ConfigKey::kBudgetMaxRecvPackets);
  const uint32_t elapsed = now - cycle_start_;
  LOG_DEBUG("[p2pDownCtl] isAdjust, min %u max %u interval %u minRecv %u maxRecv %u recv %u theoryP2pLinkNum %u",
            shortCycleMs, longCycleMs, elapsed, minRecv, maxRecv, cycle_.recv, theory_p2p_link_num_);
  return elapsed >= shortCycleMs && cycle_.recv > (elapsed < longCycleMs ? maxRecv : minRecv);
}

// Leaves the worst peer out of a lossy cycle: one bad path does not show that our own line is congested.
void P2PDownloadController::Prepare() {
  uint32_t worstLoss = config_.GetConfig(ConfigKey::kBudgetMaxLossRate);
  if (cycle_.lossRate() <= worstLoss) return;

  const std::pair<const uint64_t, Packets>* worst = nullptr;
  for (const auto& peer : per_peer_) {
    if (peer.second.lossRate() <= worstLoss) continue;
    worst = &peer;
    worstLoss = peer.second.lossRate();
  }
  if (!worst) return;

  const auto& [peerId, packets] = *worst;
  cycle_.sent -= packets.sent;
  cycle_.recv -= packets.recv;
  LOG_INFO("[p2pDownCtl] %s exception filter, peerid: %llu loss %u, recv %u sent %u totalSent %u totalRecv %u", name(),
           peerId, worstLoss, packets.recv, packets.sent, cycle_.sent, cycle_.recv);
}

void P2PDownloadController::AdjustDownloadP2pLinkNum() {
  const uint32_t minLinks = configured(ConfigKey::kEdgeMinLinks, ConfigKey::kClientMinLinks);
  const uint32_t maxLinks = configured(ConfigKey::kEdgeMaxLinks, ConfigKey::kClientMaxLinks);
  const uint32_t minLoss = config_.GetConfig(ConfigKey::kBudgetMinLossRate);
  const uint32_t maxLoss = config_.GetConfig(ConfigKey::kBudgetMaxLossRate);
  const uint32_t minRecv = config_.GetConfig(ConfigKey::kBudgetMinRecvPackets);
  const uint32_t real = real_link_stat_.maxValue(0);
  LOG_DEBUG(
      "[p2pDownCtl] minLossRate %u maxLossRate %u incStep %u decStep %u minP2pLinkNum %u maxP2pLinkNum: %u "
      "recvPktNum %u realP2pLinkNum %u cycleSent %u cycleRecv %u",
      minLoss, maxLoss, kStep, kStep, minLinks, maxLinks, minRecv, real, cycle_.sent, cycle_.recv);
  if (real == 0 || cycle_.sent == 0 || cycle_.recv < minRecv) return;

  const uint32_t loss = cycle_.lossRate();
  if (loss < minLoss) {
    theory_p2p_link_num_ = real + kStep;
  } else if (loss > maxLoss) {
    theory_p2p_link_num_ = real - kStep;
  }
  Utils::clamp(theory_p2p_link_num_, minLinks, maxLinks);
  LOG_INFO("[p2pDownCtl] %s lossRate %u recv %u sent %u theoryP2pLinkNum %u realP2pLinkNum %u incStep %u decStep %u",
           name(), loss, cycle_.recv, cycle_.sent, theory_p2p_link_num_, real, kStep, kStep);
}

void P2PDownloadController::endCycle() {
  per_peer_.clear();
  cycle_ = {};
  real_link_stat_.clear();
  LOG_DEBUG("[p2pDownCtl] reset");
}

void P2PDownloadController::Reset() {
  theory_p2p_link_num_ = configured(ConfigKey::kEdgeInitialLinks, ConfigKey::kClientInitialLinks);
  cycle_start_ = nowMs();
  cycle_ = {};
  per_peer_.clear();
  OnRealP2pLinkNumUpdate();
  LOG_INFO("[p2pDownCtl] %s reset, theoryP2pLinkNum %u", name(), theory_p2p_link_num_);
}

void P2PDownloadController::OnRealP2pLinkNumUpdate() {
  const uint32_t window = workableConfig(config_, ConfigKey::kBudgetLongCycleSec);  // one sample a second
  if (window == real_link_stat_.getMaxCount()) return;
  cycle_start_ = nowMs();
  LOG_INFO("[p2pDownCtl] %s update RealP2pLinkSize, old %u new %u now %u", name(), real_link_stat_.getMaxCount(),
           window, cycle_start_);
  real_link_stat_ = AverageCalculator(window);
}

uint32_t P2PDownloadController::configured(ConfigKey forEdgeNodes, ConfigKey forClients) const {
  return config_.GetConfig(node_type_ == PeerNodeType::kPcdn ? forEdgeNodes : forClients);
}

}  // namespace kelt_pcdn::main_access
