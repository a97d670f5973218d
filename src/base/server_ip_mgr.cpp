#include "base/server_ip_mgr.h"

#include <algorithm>

#include "base/log.h"

namespace kelt_pcdn {

bool ServerIPMgr::add(NetAddr address) {
  if (address.ip == 0 || (address.ports.empty() && address.secondPorts.empty())) {
    LOG_DEBUG("ServerIPMgr::add, NetAddr is invalid ip= %u", address.ip);
    return false;
  }
  if (find(address.ip) != nullptr) {
    setUsed(address.ip, false);
    return false;
  }
  entries_.push_back(std::move(address));
  return true;
}

void ServerIPMgr::remove(uint32_t ip) {
  std::erase_if(entries_, [ip](const NetAddr& entry) { return entry.ip == ip; });
}

void ServerIPMgr::clear() {
  LOG_DEBUG("ServerIPMgr::clear");
  entries_.clear();
}

void ServerIPMgr::reset() {
  LOG_DEBUG("ServerIPMgr::reset");
  entries_.clear();
}

bool ServerIPMgr::getFirstUnused(NetAddr& out) const {
  uint32_t index = 0;
  return getNextUnused(out, index);
}

bool ServerIPMgr::getNextUnused(NetAddr& out, uint32_t& index) const {
  for (size_t step = 0; step < entries_.size(); ++step) {
    const size_t position = (index + step) % entries_.size();
    if (entries_[position].used) continue;
    out = entries_[position];
    index = static_cast<uint32_t>(position);
    return true;
  }
  return false;
}

void ServerIPMgr::getUnusedList(uint32_t max, std::vector<NetAddr>& out) const {
  for (const NetAddr& entry : entries_) {
    if (entry.used) continue;
    if (max-- == 0) return;
    out.push_back(entry);
  }
}

void ServerIPMgr::setUsed(uint32_t ip, bool used) {
  for (NetAddr& entry : entries_) {
    if (entry.ip == ip) entry.used = used;
  }
}

void ServerIPMgr::resetUsed() {
  for (NetAddr& entry : entries_) entry.used = false;
}

const NetAddr* ServerIPMgr::find(uint32_t ip) const {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [ip](const NetAddr& entry) { return entry.ip == ip; });
  return found != entries_.end() ? &*found : nullptr;
}

bool ServerIPMgr::contains(const NetAddr& address) const {
  const NetAddr* entry = find(address.ip);
  return entry != nullptr && *entry == address;
}

}  // namespace kelt_pcdn
