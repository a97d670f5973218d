#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor.h"
#include "support/temp_dir.h"

namespace test {

/// Network and mount namespaces of this process's own, in which the system's resolver asks a name server on
/// 127.0.0.1 that takes every query and answers none, until it is told to say "no such name". /etc/hosts holds the
/// names given, and every other name goes to that server. The mount namespace can only be left by a process that
/// has no other thread, so make it in inChildProcess()'s body, before any thread starts.
class SilentNameServer {
 public:
  /// Empty when one can be made here, else the reason.
  static std::string whyUnavailable();

  /// With one name in /etc/hosts, besides localhost.
  SilentNameServer(const std::string& knownName, const std::string& knownIp);
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  /// Queries received so far.
  size_t queries() const { return queries_; }
  /// From now on, every query received and to come is answered "no such name", so each look-up ends.
  void answer();

 private:
  struct Query {
    std::vector<char> bytes;
    std::vector<char> source;  // a sockaddr_in
  };

  void serve();
  void reply(const Query& query) const;

  TempDir files_;
  platform::Descriptor socket_;
  std::atomic<size_t> queries_ = 0;
  std::atomic<bool> answering_ = false;
  std::atomic<bool> stopping_ = false;
  std::mutex held_lock_;
  std::vector<Query> held_;
  std::thread thread_;
};

/// Runs the body in a child process, which is ended after `limitSeconds`, and expects it to end with no failure. The
/// child prints its failures as usual.
void inChildProcess(const std::function<void()>& body, unsigned limitSeconds);

/// Threads and open descriptors of this process.
size_t countThreads();
size_t countDescriptors();

}  // namespace test
