#include "peer/servers/server_link.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/server_config.h"
#include "platform/random.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kConnectTimeoutMs = 1500;

}  // namespace

ServerLink::ServerLink(const ServerContext& context, Owner& owner, const Wording& wording)
    : context_(context), owner_(owner), wording_(wording) {}

void ServerLink::AddMsgHandler(vex_vp2p::Command command, MsgHandler handler) {
  if (!handlers_.emplace(command, std::move(handler)).second) {
    LOG_ERROR("[protocol] %s %u", wording_.secondHandler, command);
  }
}

bool ServerLink::chooseServer() {
  NetAddr server;
  if (!addresses_.getFirstUnused(server)) {
    addresses_.clear();
    return false;
  }
  server_ip_ = server.ip;
  server_port_ = server.ports.empty() ? 0 : server.ports[platform::randomBelow(server.ports.size())];
  return true;
}

std::string ServerLink::serverIp() const { return Utils::ipToString(server_ip_); }

bool ServerLink::Connect() {
  if (isOpen()) return true;
  InitTcplink();
  if (!link_->Connect({server_ip_, server_port_}, kConnectTimeoutMs)) {
    LOG_ERROR("%s %s connect error, ip %s, port %u", wording_.tag, wording_.name, serverIp(), server_port_);
    Close();
    return false;
  }
  state_ = State::kConnecting;
  return true;
}

void ServerLink::Close() {
  ClearTcplink();
  addresses_.setUsed(server_ip_, true);
}

void ServerLink::InitTcplink() {
  // The link is released before this object ends, so the pointer that it holds need not own anything.
  const std::shared_ptr<ITcpLinkCallBack> self(std::shared_ptr<void>(), static_cast<ITcpLinkCallBack*>(this));
  link_ = std::make_shared<common::TcpLink>(context_.thread, self);
  LOG_INFO("%s %s", wording_.tag, wording_.created);
}

void ServerLink::ClearTcplink() {
  if (const auto link = std::exchange(link_, nullptr)) {
    link->Release();
    link->Close();
  }
  state_ = State::kClosed;
  decoder_.clear();  // Half a frame would corrupt the next connection's first.
}

bool ServerLink::IsLinkReady() const {
  return state_ == State::kConnected && !link_->IsClosed() && link_->isConnected();
}

bool ServerLink::SendMsg(vex_vp2p::BaseMsg& message, Timing timing) {
  if (!IsLinkReady()) {
    LOG_ERROR("%s %s", wording_.tag, wording_.notReady);
    return false;
  }
  const std::string_view frame = message.toWire(context_.config.isOn(ConfigKey::kScrambleTcp));
  if (frame.empty()) {
    LOG_ERROR("%s %s %u", wording_.tag, wording_.encodeFailed, message.getCmd());
    return false;
  }
  if (!(timing == Timing::kAtOnce ? link_->SendNow(frame) : link_->Send(frame))) {
    LOG_ERROR("%s %s %u", wording_.tag, wording_.sendFailed, message.getCmd());
    return false;
  }
  LOG_INFO("%s %s %u", wording_.tag, wording_.sent, message.getCmd());
  return true;
}

void ServerLink::onTcpConnect() {
  state_ = State::kConnected;
  Recv();
  owner_.onConnected();
}

void ServerLink::onTcpDataSend(uint32_t /*total*/, uint32_t /*left*/) {
  LOG_DEBUG("%s %s Data send successful", wording_.tag, wording_.name);
}

void ServerLink::Recv() {
  if (!link_->Recv(common::TcpLink::kBlockSize)) LOG_ERROR("%s Recv failed! ", wording_.tag);
}

// Handled on the spot: a report that was posted could outlive its connection and be taken for the next one's.
void ServerLink::onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) {
  LOG_DEBUG("%s %s", wording_.tag, wording_.received);
  if (kind == common::TcpRecvKind::kComplete) {
    Recv();
  } else {
    OnDataDone(data->view());
  }
}

void ServerLink::OnDataDone(std::string_view block) {
  // All frames are cut out first, because the first may close the link and the others still count.
  std::vector<vex_vp2p::EasyPackage> frames;
  decoder_.append(block);
  while (auto frame = decoder_.next()) frames.push_back(std::move(*frame));
  const bool garbage = decoder_.sawGarbage();

  for (const vex_vp2p::EasyPackage& frame : frames) owner_.onFrameDone(Handle(frame));
  if (garbage) owner_.onGarbage();
}

bool ServerLink::Handle(const vex_vp2p::EasyPackage& frame) {
  const auto handler = handlers_.find(frame.getCmd());
  if (handler == handlers_.end()) {
    LOG_ERROR("[protocol] err cmd type, cmdType: %u, len: %u, addr: %s:%u", frame.getCmd(), frame.length(), serverIp(),
              server_port_);
    return false;
  }
  handler->second(frame);
  return true;
}

}  // namespace kelt_pcdn::main_access
