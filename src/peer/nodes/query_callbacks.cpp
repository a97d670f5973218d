#include "peer/nodes/query_callbacks.h"

#include "base/log.h"

namespace kelt_pcdn::main_access {
namespace {

uint16_t bestCapability(const PeerNodeInfo& node) {
  const uint16_t http = node.capabilityFlags & PeerNodeInfo::kCapabilityHttp;
  return http != 0 ? http : node.capabilityFlags & PeerNodeInfo::kCapabilityBasic;
}

std::vector<CallbackRecord> recordsOf(const std::vector<PeerNodePtr>& nodes) {
  std::vector<CallbackRecord> records;
  for (const PeerNodePtr& node : nodes) {
    if (node) {
      records.push_back({node->peerId, bestCapability(*node), node->wanAddr});
    } else {
      LOG_ERROR("[node] BUG: Empty Punched Node");
    }
  }
  return records;
}

}  // namespace

void QueryCallbacks::AddCallback(const std::string& resId, uint64_t queryKey, const PeerQueryCallback& callback) {
  LOG_DEBUG("[node] AddCallback,res_id %s", resId);
  if (callback) waiting_[resId].try_emplace(queryKey, callback);
}

void QueryCallbacks::DeleteCallback(const std::string& resId, uint64_t queryKey) {
  const auto resource = waiting_.find(resId);
  if (resource == waiting_.end() || resource->second.erase(queryKey) == 0) return;
  LOG_INFO("[node] Delete Callback,res_id %s", resId);
  if (resource->second.empty()) waiting_.erase(resource);
}

PeerQueryCallback QueryCallbacks::find(const std::string& resId, uint64_t queryKey) const {
  const auto resource = waiting_.find(resId);
  if (resource == waiting_.end()) return nullptr;
  const auto found = resource->second.find(queryKey);
  return found != resource->second.end() ? found->second : nullptr;
}

void QueryCallbacks::TriggerCallback(PeerQueryResult result, const std::string& resId, uint64_t fileSize,
                                     const std::vector<PeerNodePtr>& nodes) {
  const auto resource = waiting_.extract(resId);
  if (!resource) return;
  LOG_INFO("[node] Trigger Callback,ret_code %d res_id %s", result, resId);
  const std::vector<CallbackRecord> records = recordsOf(nodes);
  for (const auto& [queryKey, callback] : resource.mapped()) callback(result, fileSize, records);
}

}  // namespace kelt_pcdn::main_access
