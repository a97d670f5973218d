#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/base_msg.h"
#include "soak/dice.h"

namespace soak {

/// Makes hostile bytes for each link: noise, frames that are cut short or mislabelled, and well-formed messages with
/// absurd contents. Every address in them is one of this process's own, since the engine may send there.
class Garbage {
 public:
  /// `peerIds` are those of real edge nodes, and `resIds` those of real files.
  Garbage(Dice dice, std::vector<uint64_t> peerIds, std::vector<std::string> resIds)
      : dice_(dice), peer_ids_(std::move(peerIds)), res_ids_(std::move(resIds)) {}

  std::string fromLoginServer();
  std::string fromTracker();
  std::string fromStatsServer();
  std::string fromStunServer();
  std::string fromOrigin();
  /// Punches, pings and goodbyes, often in a real peer's name.
  std::string fromImpostor(uint64_t engineId);
  /// Range answers and wrong data.
  std::string fromForger();

  /// Nobody listens there.
  uint32_t deadIp();

 private:
  std::string spoil(vex_vp2p::BaseMsg& message);
  uint64_t anyPeerId();

  Dice dice_;
  const std::vector<uint64_t> peer_ids_;
  const std::vector<std::string> res_ids_;
};

}  // namespace soak
