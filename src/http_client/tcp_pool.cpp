#include "http_client/tcp_pool.h"

#include "base/log.h"
#include "base/time_stamp.h"

namespace http_client {

TcpPool::Link TcpPool::GetTcpLink(std::shared_ptr<common::ITcpLinkCallBack> owner,
                                  std::shared_ptr<common::WorkThread> thread, const common::SockAddr& server) {
  std::set<Link>& links = links_[server];
  for (const Link& link : links) {
    if (!link->idle_ || link->IsClosed()) continue;
    LOG_INFO("[HttpClient] get tcplink:%p, fd:%d", link.get(), link->GetFd());
    link->Release();
    link->setCallBack(std::move(owner));
    link->idle_ = false;
    return link;
  }
  if (!canCreate(server)) return nullptr;

  auto link = std::make_shared<TcpLinkWrapper>(server, std::move(owner), std::move(thread));
  LOG_INFO("create tcplink:%p", link.get());
  links.insert(link);
  ++total_;
  return link;
}

void TcpPool::FreeTcpLink(const Link& link, bool reset) {
  LOG_INFO("push link into pool, %p", link.get());
  link->idle_ = true;
  link->idle_since_ = kelt_pcdn::nowMs();
  link->Release();
  // The read is a watch: a link without an owner closes itself when the peer closes or says anything.
  if (!reset && link->Recv(common::TcpLink::kBlockSize)) return;

  LOG_INFO("reset pool link, %p", link.get());
  link->Close();
  total_ -= links_[link->server_addr_].erase(link);
}

void TcpPool::OnTimeOut(uint32_t now) {
  for (auto& [server, links] : links_) {
    total_ -= std::erase_if(links, [&](const Link& link) { return isExpired(*link, now); });
  }
  std::erase_if(links_, [](const auto& entry) { return entry.second.empty(); });
}

bool TcpPool::isExpired(const TcpLinkWrapper& link, uint32_t now) const {
  const bool tooOld = kelt_pcdn::isTimeAfter(now, link.idle_since_ + idle_timeout_ms_);
  if (!link.idle_ || !(link.IsClosed() || tooOld)) return false;
  LOG_INFO("destroy tcplink %u:%p", link.IsClosed() ? 1 : 2, &link);
  return true;
}

bool TcpPool::canCreate(const common::SockAddr& server) const {
  if (max_total_ == kUnlimited) return true;
  if (total_ >= max_total_) return false;
  const auto found = links_.find(server);
  return found == links_.end() || max_per_host_ == kUnlimited || found->second.size() < max_per_host_;
}

void TcpPool::clear() {
  links_.clear();
  total_ = 0;
}

}  // namespace http_client
