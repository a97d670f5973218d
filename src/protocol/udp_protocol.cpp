#include "protocol/udp_protocol.h"

#include "base/log.h"
#include "base/time_stamp.h"
#include "base/udp_socket.h"
#include "platform/random.h"
#include "protocol/frame_check.h"

namespace common {
namespace {

using kelt_pcdn::AutoLock;

constexpr int kBindAttempts = 100;
constexpr uint32_t kLowestPort = 6000;
constexpr uint32_t kPortCount = 26767;

uint16_t randomPortOtherThan(uint16_t avoided) {
  uint16_t port = avoided;
  while (port == avoided) port = static_cast<uint16_t>(kLowestPort + platform::randomBelow(kPortCount));
  return port;
}

}  // namespace

UdpProtocol::UdpProtocol(std::shared_ptr<WorkThread> thread, std::optional<SockAddr> bindAddress)
    : bind_address_(bindAddress),
      received_(std::make_shared<vex_vp2p::EasyPackage>(platform::DatagramBatch::kMaxDatagram)),
      work_(std::move(thread)) {}

UdpProtocol::UdpProtocol(std::shared_ptr<WorkThread> thread, std::string addressText) : UdpProtocol(std::move(thread)) {
  address_text_ = std::move(addressText);
}

UdpProtocol::~UdpProtocol() { Stop(); }

bool UdpProtocol::Start() {
  bool started = false;
  work_.thread()->syncCallUntilRun([this, &started] { started = openSocket(); }, "the opening of the UDP socket");
  return started;
}

void UdpProtocol::Stop() {
  work_.thread()->syncCallUntilRun([this] { closeSocket(); }, "the closing of the UDP socket");
}

bool UdpProtocol::openSocket() {
  closeSocket();
  auto socket = std::make_unique<UDPSocket>(work_.thread());
  if (!socket->Init() || !bindSocket(*socket)) {
    LOG_ERROR("[udp protocol]!!!!udp socket bind failed!!!!");
    return true;
  }
  last_port_ = socket->GetLocalPort();
  LOG_INFO("[udp protocol] udp socket bind addr port:%d", last_port_);

  socket->sigRead.connect(this, &UdpProtocol::onData);
  socket->sigBatchEnd.connect(this, &UdpProtocol::onBatchEnd);
  socket->sigDrops.connect(this, &UdpProtocol::onDrops);
  socket->sigError.connect(this, [this] { work_.post([this] { replaceFailedSocket(); }); });
  if (!socket->startRecv()) {
    LOG_ERROR("[udp protocol] the socket's reading thread could not start");
    return false;
  }
  LOG_INFO("[udp protocol] init udp socket");

  const AutoLock lock(socket_lock_);
  socket_ = std::move(socket);
  return true;
}

bool UdpProtocol::bindSocket(UDPSocket& socket) {
  if (bind_address_) return socket.Bind(*bind_address_);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (socket.Bind(SockAddr(IPAddress(), randomPortOtherThan(last_port_)))) return true;
  }
  return false;
}

void UdpProtocol::closeSocket() {
  work_.cancelAll();
  std::unique_ptr<UDPSocket> socket;
  {
    const AutoLock lock(socket_lock_);
    socket.swap(socket_);
  }
  if (socket) socket->Close();
}

void UdpProtocol::replaceFailedSocket() {
  const uint32_t now = kelt_pcdn::nowMs();
  LOG_ERROR("Udp onError !!!");
  openSocket();

  std::vector<ErrorCallback> callbacks;
  {
    const AutoLock lock(handlers_lock_);
    callbacks = error_callbacks_;
  }
  for (const ErrorCallback& callback : callbacks) callback(now);
}

void UdpProtocol::RegisterHandler(vex_vp2p::Command command, UdpMsgHandler handler) {
  const AutoLock lock(handlers_lock_);
  if (!handlers_.emplace(command, std::make_shared<const UdpMsgHandler>(std::move(handler))).second) {
    LOG_ERROR("cmd:%d already register!", command);
  }
}

void UdpProtocol::addOnErrorCallback(ErrorCallback callback) {
  const AutoLock lock(handlers_lock_);
  error_callbacks_.push_back(std::move(callback));
}

void UdpProtocol::addOnBatchEnd(BatchEndCallback callback) {
  const AutoLock lock(handlers_lock_);
  auto callbacks = batch_end_callbacks_ ? std::make_shared<std::vector<BatchEndCallback>>(*batch_end_callbacks_)
                                        : std::make_shared<std::vector<BatchEndCallback>>();
  callbacks->push_back(std::move(callback));
  batch_end_callbacks_ = std::move(callbacks);
}

void UdpProtocol::addOnSocketDrops(DropsCallback callback) {
  const AutoLock lock(handlers_lock_);
  drops_callbacks_.push_back(std::move(callback));
}

std::shared_ptr<const UdpMsgHandler> UdpProtocol::findHandler(vex_vp2p::Command command) {
  if (last_handler_ && command == last_command_) return last_handler_;
  const AutoLock lock(handlers_lock_);
  const auto found = handlers_.find(command);
  if (found == handlers_.end()) return nullptr;
  last_command_ = command;
  last_handler_ = found->second;
  return last_handler_;
}

void UdpProtocol::onData(std::string_view datagram, const SockAddr& from) {
  const int32_t length = NetCompleteFunc(datagram);
  if (length <= 0 || static_cast<size_t>(length) != datagram.size()) {
    LOG_INFO("[UdpProtocol] _onData wrong length of a packet!!!len %u buf_size %u %s", length, datagram.size(),
             from.Format());
    return;
  }
  // Package and handler are shared with this call, because the handler may destroy the endpoint.
  const std::shared_ptr<vex_vp2p::EasyPackage> package = received_;
  if (!package->parse(datagram)) {
    LOG_ERROR("easypackage decode err !!!");
    return;
  }
  if (const auto handler = findHandler(package->getCmd())) {
    (*handler)(*package, from);
  } else {
    LOG_ERROR("cmd:%d not found!!!", package->getCmd());
  }
}

void UdpProtocol::onBatchEnd() {
  std::shared_ptr<const std::vector<BatchEndCallback>> callbacks;
  {
    const AutoLock lock(handlers_lock_);
    callbacks = batch_end_callbacks_;
  }
  if (!callbacks) return;
  for (const BatchEndCallback& callback : *callbacks) callback();
}

// Rare: only an overflowing socket calls it.
void UdpProtocol::onDrops(uint32_t drops) {
  std::vector<DropsCallback> callbacks;
  {
    const AutoLock lock(handlers_lock_);
    callbacks = drops_callbacks_;
  }
  for (const DropsCallback& callback : callbacks) callback(drops);
}

bool UdpProtocol::Send(vex_vp2p::BaseMsg& message, bool scramble, const SockAddr& to) {
  const std::string_view datagram = message.toWire(scramble);
  if (datagram.empty()) {
    LOG_ERROR("[link] send bug! enode error, type %u", message.getCmd());
    return false;
  }
  return sendDatagram(datagram, to);
}

bool UdpProtocol::Send(const vex_vp2p::EasyPackage& package, const SockAddr& to) {
  return sendDatagram(package.bytes(), to);
}

bool UdpProtocol::sendDatagram(std::string_view datagram, const SockAddr& to) {
  const AutoLock lock(socket_lock_);
  if (!socket_) {
    LOG_ERROR("udp socket is nullptr");
    return false;
  }
  return socket_->Send(datagram, to);
}

uint16_t UdpProtocol::GetLocalPort() const {
  const AutoLock lock(socket_lock_);
  return socket_ ? socket_->GetLocalPort() : 0;
}

uint32_t UdpProtocol::receiveBufferDataBytes() const {
  const AutoLock lock(socket_lock_);
  return socket_ ? socket_->receiveBufferDataBytes() : 0;
}

}  // namespace common
