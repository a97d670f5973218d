#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/server_ip_mgr.h"
#include "base/tcp_link.h"
#include "peer/servers/server_context.h"
#include "protocol/base_msg.h"
#include "protocol/easy_pkg_decoder.h"

namespace kelt_pcdn::main_access {

// A TCP connection that carries frames to and from one of several equal servers: the mechanism under the login
// client and the tracker connection, which decide when to open and close it. Every close uses up the server's
// address, so the next connection goes to the next one. On "pcdn_main".
class ServerLink final : private common::ITcpLinkCallBack {
 public:
  // Any of these, and any message handler, may close and reopen the link.
  class Owner {
   public:
    virtual void onConnected() = 0;
    // The connection failed or was closed by the server; the link still counts as open.
    virtual void onDisconnected(common::TcpError reason) = 0;
    // After every frame. It was `handled` when its command has a handler.
    virtual void onFrameDone(bool handled) = 0;
    // The stream does not go on with a frame.
    virtual void onGarbage() = 0;

   protected:
    ~Owner() = default;
  };

  // How the owner's log lines put the things that happen to either link.
  struct Wording {
    const char* tag;
    const char* name;
    const char* created;
    const char* received;
    const char* notReady;
    const char* encodeFailed;
    const char* sendFailed;
    const char* sent;
    const char* secondHandler;
  };

  using MsgHandler = std::function<void(const vex_vp2p::EasyPackage&)>;

  // What is sent just before a close must not wait for the thread's next turn.
  enum class Timing { kQueued, kAtOnce };

  ServerLink(const ServerContext& context, Owner& owner, const Wording& wording);
  ~ServerLink() override { ClearTcplink(); }

  // A command keeps its first handler.
  void AddMsgHandler(vex_vp2p::Command command, MsgHandler handler);

  ServerIPMgr& addresses() { return addresses_; }
  // Takes the first unused address and one of its ports. When none is left it empties the list and answers false.
  bool chooseServer();
  std::string serverIp() const;
  uint16_t serverPort() const { return server_port_; }

  // To the chosen server. Refused at once, it answers false and has used up the address.
  bool Connect();
  // The owner is not told.
  void Close();

  bool isOpen() const { return state_ != State::kClosed; }
  bool isConnecting() const { return state_ == State::kConnecting; }
  bool IsLinkReady() const;

  bool SendMsg(vex_vp2p::BaseMsg& message, Timing timing = Timing::kQueued);

 private:
  enum class State { kClosed, kConnecting, kConnected };

  void onTcpConnect() override;
  void onTcpDisconnect(common::TcpError code) override { owner_.onDisconnected(code); }
  void onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) override;
  void onTcpDataSend(uint32_t total, uint32_t left) override;

  void InitTcplink();
  void ClearTcplink();
  void Recv();
  void OnDataDone(std::string_view block);
  bool Handle(const vex_vp2p::EasyPackage& frame);

  const ServerContext context_;
  Owner& owner_;
  const Wording& wording_;
  std::map<vex_vp2p::Command, MsgHandler> handlers_;

  ServerIPMgr addresses_;
  uint32_t server_ip_ = 0;
  uint16_t server_port_ = 0;

  State state_ = State::kClosed;
  std::shared_ptr<common::TcpLink> link_;
  EasyPkgDecoder decoder_;
};

}  // namespace kelt_pcdn::main_access
