#include "peer/servers/host_lookup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/wait.h"

namespace kelt_pcdn::main_access {
namespace {

// The test's own thread stands in for "pcdn_dns".
TEST(HostLookup, AnswersOnItsOwnersThreadAndNeverAfterItsEnd) {
  const test::RunningThread owner;
  DnsManager dns;
  const auto resolve = [&] { dns.setHostIp("server.invalid", {common::IPAddress(0x0100000A)}); };
  std::vector<std::thread::id> answeredOn;
  auto lookup = std::make_unique<HostLookup>(dns, owner.get(), "server.invalid",
                                             [&](const auto&) { answeredOn.push_back(std::this_thread::get_id()); });
  lookup->ask();
  resolve();

  owner.call([&] {
    resolve();  // This answer is still queued when the lookup ends,
    lookup.reset();
  });
  resolve();  // and this one finds nobody registered.

  const std::thread::id ownerId = owner.call([] { return std::this_thread::get_id(); });
  EXPECT_EQ(answeredOn, std::vector{ownerId});
}

}  // namespace
}  // namespace kelt_pcdn::main_access
