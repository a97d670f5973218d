#include "testnet/origin.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <optional>
#include <stdexcept>

#include "base/format.h"
#include "base/url.h"
#include "testnet/content.h"

namespace testnet {
namespace {

namespace Utils = kelt_pcdn::Utils;
using kelt_pcdn::formatText;

constexpr size_t kRequestsRemembered = 10000;

bool receiveMore(int socket, std::string& buffer) {
  std::array<char, 4096> block;
  const ssize_t count = recv(socket, block.data(), block.size(), 0);
  if (count > 0) buffer.append(block.data(), static_cast<size_t>(count));
  return count > 0;
}

std::optional<Origin::Request> readRequest(int socket, std::string& buffer) {
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    if (!receiveMore(socket, buffer)) return std::nullopt;
  }
  const size_t headLength = buffer.find("\r\n\r\n");
  std::vector<std::string> lines;
  std::vector<std::string> words;
  Utils::split(lines, std::string_view(buffer).substr(0, headLength), "\r\n");
  Utils::split(words, lines.front(), " ");
  buffer.erase(0, headLength + 4);
  if (words.size() != 3) return std::nullopt;

  Origin::Request request{words[0], words[1]};
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    request.headers[lines[i].substr(0, colon)] = Utils::trim(std::string_view(lines[i]).substr(colon + 1));
  }
  const auto length = request.headers.find("Content-Length");
  const size_t bodyLength = length != request.headers.end() ? Utils::strToUint32(length->second) : 0;
  while (buffer.size() < bodyLength) {
    if (!receiveMore(socket, buffer)) return std::nullopt;
  }
  request.body = buffer.substr(0, bodyLength);
  buffer.erase(0, bodyLength);
  return request;
}

void sendEmpty(const Origin::Connection& connection, std::string_view statusAndHeaders) {
  connection.send(formatText("HTTP/1.1 %s\r\nContent-Length: 0\r\n\r\n", statusAndHeaders));
}

template <typename Read>
void sendRange(const Origin::Request& request, const Origin::Connection& connection, uint64_t size, Read read) {
  uint64_t first = 0;
  uint64_t end = size;
  std::string status = "200 OK";
  if (const auto range = request.headers.find("Range"); range != request.headers.end()) {
    uint64_t last = 0;
    if (!Utils::parseRange(range->second, first, last) || first >= size) {
      return sendEmpty(connection, formatText("416 Range Not Satisfiable\r\nContent-Range: bytes */%u", size));
    }
    if (!range->second.ends_with('-')) end = std::clamp(last, first, size - 1) + 1;
    status = formatText("206 Partial Content\r\nContent-Range: bytes %u-%u/%u", first, end - 1, size);
  }
  connection.send(formatText("HTTP/1.1 %s\r\nContent-Length: %u\r\n\r\n", status, end - first));

  constexpr uint64_t kPiece = 65536;
  for (uint64_t at = first; at < end && request.method != "HEAD"; at += kPiece) {
    if (!connection.send(read(at, static_cast<size_t>(std::min(kPiece, end - at))))) return;
  }
}

}  // namespace

bool Origin::Connection::send(std::string_view bytes) const {
  return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void Origin::Connection::close() const { shutdown(socket_, SHUT_RDWR); }

void Origin::Connection::hold() const {
  for (std::string ignored; receiveMore(socket_, ignored);) ignored.clear();
}

Origin::Origin(uint32_t ip) : ip_(ip), listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{.sin_family = AF_INET, .sin_addr = {ip}};
  socklen_t length = sizeof address;
  auto* const record = reinterpret_cast<sockaddr*>(&address);
  if (bind(listener_.handle(), record, length) != 0 || listen(listener_.handle(), SOMAXCONN) != 0 ||
      getsockname(listener_.handle(), record, &length) != 0) {
    throw std::runtime_error("the origin cannot listen on " + Utils::ipToString(ip));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Origin::~Origin() {
  shutdown(listener_.handle(), SHUT_RDWR);
  acceptor_.join();
  restart();
}

void Origin::restart() {
  std::list<Client> clients;
  {
    const std::lock_guard guard(lock_);
    clients.swap(clients_);
    requests_ = std::vector<Request>();
  }
  for (Client& client : clients) Connection(client.socket.handle()).close();
  for (Client& client : clients) client.thread.join();
}

std::string Origin::url(std::string_view path) const {
  return formatText("http://%s:%u/%s", Utils::ipToString(ip_), port_, path);
}

void Origin::addResource(const std::string& name, uint64_t size) {
  addScript(name, [content = Content(name), size](const Request& request, const Connection& connection) {
    sendRange(request, connection, size, [&](uint64_t offset, size_t length) { return content.bytes(offset, length); });
  });
}

void Origin::addDocument(const std::string& name, std::string body) {
  addScript(name, [body = std::move(body)](const Request& request, const Connection& connection) {
    sendRange(request, connection, body.size(),
              [&](uint64_t offset, size_t length) { return body.substr(static_cast<size_t>(offset), length); });
  });
}

void Origin::addRedirect(const std::string& name, const std::string& location) {
  addScript(name, [location](const Request&, const Connection& connection) {
    sendEmpty(connection, "302 Found\r\nLocation: " + location);
  });
}

void Origin::addRawAnswer(const std::string& name, std::string bytes, bool close) {
  addScript(name, [bytes = std::move(bytes), close](const Request&, const Connection& connection) {
    connection.send(bytes);
    if (close) connection.close();
  });
}

void Origin::addScript(const std::string& name, Script script) {
  const std::lock_guard guard(lock_);
  scripts_[name] = std::move(script);
}

std::vector<Origin::Request> Origin::requests() const {
  const std::lock_guard guard(lock_);
  return requests_;
}

size_t Origin::connectionsAccepted() const {
  const std::lock_guard guard(lock_);
  return accepted_;
}

void Origin::acceptLoop() {
  for (;;) {
    platform::Descriptor socket(accept4(listener_.handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid() && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (!socket.valid()) return;
    const int on = 1;
    setsockopt(socket.handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    const std::lock_guard guard(lock_);
    ++accepted_;
    clients_.remove_if([](Client& client) {
      if (client.ended) client.thread.join();
      return client.ended;
    });
    Client& client = clients_.emplace_back(Client{std::move(socket)});
    client.thread = std::thread([this, &client] { serve(client); });
  }
}

void Origin::serve(Client& client) {
  const Connection connection(client.socket.handle());
  std::string buffer;
  while (const auto request = readRequest(client.socket.handle(), buffer)) scriptFor (*request)(*request, connection);
  connection.close();
  const std::lock_guard guard(lock_);
  client.ended = true;
}

Origin::Script Origin::scriptFor(const Request& request) {
  const std::lock_guard guard(lock_);
  if (requests_.size() < kRequestsRemembered) requests_.push_back(request);
  const auto found = scripts_.find(kelt_pcdn::GetFileNameFromUrl(request.target));
  if (found != scripts_.end()) return found->second;
  return [](const Request&, const Connection& connection) { sendEmpty(connection, "404 Not Found"); };
}

}  // namespace testnet
