#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/format.h"
#include "platform/descriptor.h"

namespace test {

/// A network namespace without a name, which goes with this process. In it 127/8 is an ordinary range that can be
/// routed, and only 127.0.0.1 is the loopback.
class NetNamespace {
 public:
  /// The calling thread, and the sockets and threads that it makes, are in the namespace for as long as this lives.
  class Inside {
   public:
    explicit Inside(const NetNamespace& space) { enter(space.handle_); }
    ~Inside() { setns(outside_.handle(), CLONE_NEWNET); }

   private:
    platform::Descriptor outside_ = current();
  };

  static bool isPermitted() { return create().valid(); }

  NetNamespace() : handle_(create()) {
    run(R"(cd /proc/sys/net/ipv4
           echo 1 | tee ip_forward conf/all/route_localnet conf/default/route_localnet >/dev/null
           ip link set lo up
           ip address del 127.0.0.1/8 dev lo
           ip address add 127.0.0.1/32 dev lo)");
  }

  /// Runs shell commands inside; throws at the first that fails.
  void run(const std::string& commands) const {
    const Inside inside(*this);
    const std::string script = "set -e; PATH=$PATH:/usr/sbin:/sbin\n" + commands;
    if (std::system(script.c_str()) != 0) throw std::runtime_error("failed: " + commands);
  }

  /// A cable from here (`subnet`.1, on `device`) to `below` (`subnet`.2, on "uplink"), whose default route it becomes.
  void attach(const NetNamespace& below, const std::string& device, const std::string& subnet) const {
    using kelt_pcdn::formatText;
    const auto bringUp = [&](const std::string& name, int host) {
      return formatText("ip address add %s.%d/24 dev %s scope global\nip link set %s up\n", subnet, host, name, name);
    };
    run(formatText("ip link add %s type veth peer name uplink netns /proc/%d/fd/%d\n%s", device, getpid(),
                   below.handle_.handle(), bringUp(device, 1)));
    below.run(formatText("%sip route add default via %s.1", bringUp("uplink", 2), subnet));
  }

 private:
  static platform::Descriptor current() {
    return platform::Descriptor(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  }

  static platform::Descriptor create() {
    platform::Descriptor made;
    std::thread([&] {
      if (unshare(CLONE_NEWNET) == 0) made = current();
    }).join();
    return made;
  }

  static void enter(const platform::Descriptor& space) {
    if (setns(space.handle(), CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter a network namespace");
  }

  platform::Descriptor handle_;
};

}  // namespace test
