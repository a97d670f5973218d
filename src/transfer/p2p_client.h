#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/critical_section.h"
#include "transfer/bw_composition.h"
#include "transfer/p2p_callback.h"
#include "transfer/p2p_req.h"

namespace common {
class UdpProtocol;
class WorkThread;
}  // namespace common

namespace kelt_pcdn::main_access {
class ServerConfig;
}

namespace kelt_pcdn::p2plib {

class P2PMod;

// Who this engine is; the module only logs it.
struct P2PInitInfo {
  enum class NetKind : uint32_t { kWifi = 1, kOther = 2 };

  uint64_t peerId = 0;
  std::string uuid;
  uint64_t mac = 0;
  uint32_t appId = 0;
  NetKind netKind = NetKind::kOther;
};

// What startTask answers to a request that it refuses: -1. No transfer has this id.
inline constexpr uint32_t kInvalidP2pTaskId = UINT32_MAX;

// The process-wide door to the peer transfer, which fetches one range from one peer per request.
// Every operation may be called from any thread, and does nothing while the module is not running.
class P2PClient {
 public:
  static P2PClient* Instance();
  // Gives up one initialisation, as unitSdk does. The idle facade stays, holding nothing, so that a late
  // caller of Instance() neither dangles nor leaks.
  static void Release();

  // Initialisations are counted: the first starts the module on `udpThread`, the endpoint's own
  // thread, and the last unitSdk stops it there. Running transfers then end without a callback.
  void initSdk(const P2PInitInfo& info, std::shared_ptr<common::UdpProtocol> udpProtocol,
               std::shared_ptr<common::WorkThread> udpThread, const main_access::ServerConfig* config);
  void unitSdk();

  // Returns the transfer's id or kInvalidP2pTaskId. `callback` must live until it has been told of
  // the end, or until stopTask returns.
  uint32_t startTask(P2PReq req, IP2PCallback* callback);
  void stopTask(uint32_t p2pTaskId);
  void stopTasks(const std::vector<uint32_t>& p2pTaskIds);
  // The peer has answered at `to` where it was at `from`: its transfers go on there.
  void movePeer(uint64_t peerId, const common::SockAddr& from, const common::SockAddr& to);

  // Moves the counters of a billing id into a statistics report.
  void LoadStat(std::map<uint32_t, uint32_t>& report, uint64_t billId);
  // Books bytes that never reached a transfer. All resources share one set of counters.
  void AddStat(const std::string& resId, const BwComposition& composition, bool isP2P);

 private:
  P2PClient() = default;
  std::shared_ptr<P2PMod> runningModule();

  CriticalSection lock_;
  uint32_t init_count_ = 0;
  std::shared_ptr<P2PMod> module_;
};

}  // namespace kelt_pcdn::p2plib
