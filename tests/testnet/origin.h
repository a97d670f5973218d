#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client/http_types.h"
#include "platform/descriptor.h"

namespace testnet {

/// An HTTP origin on a port of its own, with a thread for each connection. It serves resources and documents by the
/// last segment of the path, with single ranges and keep-alive, and 404 for the rest. A script answers any other way.
/// Any thread may call it.
class Origin {
 public:
  struct Request {
    std::string method;
    std::string target;
    http_client::Headers headers;
    std::string body;
  };

  class Connection {
   public:
    explicit Connection(int socket) : socket_(socket) {}

    /// False once the peer is gone.
    bool send(std::string_view bytes) const;
    void close() const;
    /// Says nothing until the peer closes or the origin stops.
    void hold() const;

   private:
    int socket_;
  };

  /// When it returns without closing, the connection takes the next request.
  using Script = std::function<void(const Request&, const Connection&)>;

  explicit Origin(uint32_t ip);
  ~Origin();

  uint16_t port() const { return port_; }
  /// "http://ip:port/" + path.
  std::string url(std::string_view path = "") const;

  /// Its bytes are Content(name).
  void addResource(const std::string& name, uint64_t size);
  void addDocument(const std::string& name, std::string body);
  void addRedirect(const std::string& name, const std::string& location);
  /// Answers with exactly these bytes, and then closes or not.
  void addRawAnswer(const std::string& name, std::string bytes, bool close = true);
  void addScript(const std::string& name, Script script);

  /// Closes every connection, and forgets the requests.
  void restart();

  std::vector<Request> requests() const;
  size_t connectionsAccepted() const;

 private:
  struct Client {
    platform::Descriptor socket;
    bool ended = false;
    std::thread thread;
  };

  void acceptLoop();
  void serve(Client& client);
  Script scriptFor(const Request& request);

  const uint32_t ip_;
  uint16_t port_ = 0;
  platform::Descriptor listener_;
  std::thread acceptor_;

  mutable std::mutex lock_;
  std::map<std::string, Script> scripts_;
  std::vector<Request> requests_;
  std::list<Client> clients_;
  size_t accepted_ = 0;
};

}  // namespace testnet
