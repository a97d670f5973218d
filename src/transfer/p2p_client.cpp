#include "transfer/p2p_client.h"

#include <cstddef>
#include <new>
#include <utility>

#include "transfer/p2p_mod.h"

namespace kelt_pcdn::p2plib {

// Never destroyed: a host may exit without uninitialising, while the engine's threads still run.
P2PClient* P2PClient::Instance() {
  alignas(P2PClient) static std::byte storage[sizeof(P2PClient)];
  static auto* const instance = new (storage) P2PClient;
  return instance;
}

void P2PClient::Release() { Instance()->unitSdk(); }

void P2PClient::initSdk(const P2PInitInfo& info, std::shared_ptr<common::UdpProtocol> udpProtocol,
                        std::shared_ptr<common::WorkThread> udpThread, const main_access::ServerConfig* config) {
  const AutoLock guard(lock_);
  if (++init_count_ > 1) return;
  module_ = std::make_shared<P2PMod>(std::move(udpProtocol), std::move(udpThread), *config);
  module_->initSdk(info);
}

void P2PClient::unitSdk() {
  std::shared_ptr<P2PMod> last;
  {
    const AutoLock guard(lock_);
    if (init_count_ == 0 || --init_count_ > 0) return;
    last = std::move(module_);
  }
  last->unitSdk();  // Outside the lock: it waits for callbacks, which may call this facade.
}

std::shared_ptr<P2PMod> P2PClient::runningModule() {
  const AutoLock guard(lock_);
  return module_;
}

uint32_t P2PClient::startTask(P2PReq req, IP2PCallback* callback) {
  const auto mod = runningModule();
  return mod && !req.fileName.empty() ? mod->startTask(std::move(req), callback) : kInvalidP2pTaskId;
}

void P2PClient::stopTask(uint32_t p2pTaskId) {
  if (const auto mod = runningModule()) mod->stopTask(p2pTaskId, /*reason=*/0);
}

void P2PClient::stopTasks(const std::vector<uint32_t>& p2pTaskIds) {
  for (const uint32_t id : p2pTaskIds) stopTask(id);
}

void P2PClient::movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to) {
  if (const auto mod = runningModule()) mod->movePeer(peerId, from, to);
}

void P2PClient::LoadStat(std::map<uint32_t, uint32_t>& report, uint64_t billId) {
  if (const auto mod = runningModule()) mod->LoadStat(report, billId);
}

void P2PClient::AddStat(const std::string& /*resId*/, const BwComposition& composition, bool isP2P) {
  if (const auto mod = runningModule()) mod->AddStat(composition, isP2P);
}

}  // namespace kelt_pcdn::p2plib
