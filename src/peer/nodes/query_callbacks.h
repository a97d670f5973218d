#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peer/peer_events.h"

namespace kelt_pcdn::main_access {

// The callers that wait for the outcome of a peer query, by resource and query key. On "pcdn_main".
class QueryCallbacks {
 public:
  // A key keeps its first callback.
  void AddCallback(const std::string& resId, uint64_t queryKey, const PeerQueryCallback& callback);
  void DeleteCallback(const std::string& resId, uint64_t queryKey);

  bool HasCallback(const std::string& resId) const { return waiting_.contains(resId); }
  bool HasCallbackFor(const std::string& resId, uint64_t queryKey) const { return !!find(resId, queryKey); }
  // Empty when none is registered.
  PeerQueryCallback find(const std::string& resId, uint64_t queryKey) const;

  // Calls every callback of the resource, once: they are no longer registered when they run.
  void TriggerCallback(PeerQueryResult result, const std::string& resId, uint64_t fileSize = 0,
                       const std::vector<PeerNodePtr>& nodes = {});

 private:
  std::map<std::string, std::map<uint64_t, PeerQueryCallback>> waiting_;
};

}  // namespace kelt_pcdn::main_access
