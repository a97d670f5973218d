#include "support/silent_name_server.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/resolver.h"
#include "support/wait.h"

namespace test {
namespace {

constexpr uint16_t kDnsPort = 53;
constexpr size_t kHeaderBytes = 12;
constexpr char kNoSuchNameFlags[] = {'\x81', '\x83'};  // a response, recursion desired and available, NXDOMAIN
constexpr int kPollMs = 50;
constexpr unsigned kReapGraceSeconds = 10;

// The longest wait that the resolver allows, as often as it allows: a look-up outlasts any test.
constexpr const char* kResolverConfiguration = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
constexpr const char* kSwitchConfiguration = "passwd: files\ngroup: files\nhosts: files dns\n";

constexpr const char* kReplacedFiles[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf"};

void check(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + platform::errorText(errno));
}

void bringUpLoopback() {
  const platform::Descriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  check(ioctl(control.handle(), SIOCGIFFLAGS, &request) == 0, "loopback flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  check(ioctl(control.handle(), SIOCSIFFLAGS, &request) == 0, "loopback up");
}

}  // namespace

std::string SilentNameServer::whyUnavailable() {
  if (!platform::NameLookup::kRunsApart) return "in this build a look-up runs on the thread that starts it";
  for (const char* file : kReplacedFiles) {
    if (!platform::pathExists(file)) return std::string(file) + " is missing, and cannot be replaced";
  }
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "making network and mount namespaces takes CAP_SYS_ADMIN: run as root";
  }
  return {};
}

SilentNameServer::SilentNameServer(const std::string& knownName, const std::string& knownIp) {
  check(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "unshare");
  // Without this, the files below would be replaced for the whole machine.
  check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");

  const std::string contents[] = {kResolverConfiguration, "127.0.0.1 localhost\n" + knownIp + " " + knownName + "\n",
                                  kSwitchConfiguration};
  for (size_t i = 0; i < std::size(kReplacedFiles); ++i) {
    const std::string copy = files_ / std::to_string(i);
    writeFile(copy, contents[i]);
    check(mount(copy.c_str(), kReplacedFiles[i], nullptr, MS_BIND, nullptr) == 0, kReplacedFiles[i]);
  }

  bringUpLoopback();
  socket_ = platform::Descriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(kDnsPort), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  check(bind(socket_.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
  thread_ = std::thread([this] { serve(); });
}

SilentNameServer::~SilentNameServer() {
  stopping_ = true;
  thread_.join();
  for (const char* file : kReplacedFiles) umount2(file, MNT_DETACH);
}

void SilentNameServer::answer() {
  const std::lock_guard lock(held_lock_);
  answering_ = true;
  for (const Query& query : held_) reply(query);
  held_.clear();
}

void SilentNameServer::serve() {
  while (!stopping_) {
    pollfd ready{.fd = socket_.handle(), .events = POLLIN};
    if (poll(&ready, 1, kPollMs) != 1) continue;
    Query query{.bytes = std::vector<char>(512), .source = std::vector<char>(sizeof(sockaddr_in))};
    socklen_t sourceLength = sizeof(sockaddr_in);
    const ssize_t length = recvfrom(socket_.handle(), query.bytes.data(), query.bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(query.source.data()), &sourceLength);
    if (length < static_cast<ssize_t>(kHeaderBytes)) continue;
    query.bytes.resize(static_cast<size_t>(length));
    ++queries_;
    const std::lock_guard lock(held_lock_);
    if (answering_) {
      reply(query);
    } else {
      held_.push_back(std::move(query));
    }
  }
}

// The question, as it came, under a header that says there is no such name. Such a query has no other section.
void SilentNameServer::reply(const Query& query) const {
  std::vector<char> response = query.bytes;
  std::memcpy(response.data() + 2, kNoSuchNameFlags, sizeof kNoSuchNameFlags);
  std::memset(response.data() + 6, 0, kHeaderBytes - 6);  // no answer, authority or additional records
  sendto(socket_.handle(), response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(query.source.data()),
         static_cast<socklen_t>(query.source.size()));
}

void inChildProcess(const std::function<void()>& body, unsigned limitSeconds) {
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the failures that it prints must outlive it
    alarm(limitSeconds);                       // whose default action ends it
    try {
      body();
    } catch (const std::exception& exception) {
      ADD_FAILURE() << "the child threw " << exception.what();
    }
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                               std::chrono::seconds(limitSeconds + kReapGraceSeconds));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(passed) << (WIFSIGNALED(status) ? "the child was ended by signal " + std::to_string(WTERMSIG(status))
                                              : "the child failed");
}

size_t countThreads() { return platform::listDirectory("/proc/self/task").value().size(); }
size_t countDescriptors() { return platform::listDirectory("/proc/self/fd").value().size(); }

}  // namespace test
