#include "system/system_fixture.h"

#include <atomic>

#include "support/host_setup.h"

namespace test {
namespace {

std::atomic<int> g_net_state;  // getNetState has no user pointer.

}  // namespace

testnet::Keys patientKeys() {
  constexpr uint32_t kTransferMs = 10'000;  // Still lets a transfer that has lost too much be tried again.
  constexpr uint32_t kNeverMs = 100'000;
  return {
      {ConfigKey::kEdgePacketTimeoutMs, kTransferMs},    {ConfigKey::kEdgeHandOverTimeoutMs, kTransferMs},
      {ConfigKey::kEdgeTransferDeadlineMs, kTransferMs}, {ConfigKey::kEdgeMaxAcksPerPiece, 100},
      {ConfigKey::kEdgeRangeRspTimeoutMs, kNeverMs},     {ConfigKey::kEdgeStartTimeoutMs, kNeverMs},
      {ConfigKey::kHttpConnectTimeoutMs, kNeverMs},      {ConfigKey::kHttpRecvTimeoutMs, kNeverMs},
      {ConfigKey::kNoDataTimeoutMs, kNeverMs},           {ConfigKey::kPeerRttLimitPercent, 10'000},
  };
}

SystemFixture::SystemFixture() {
  network_.addResource(kFile, kFileSize);
  network_.applyEnvironment();
  setNetState(orvane_pcdn::kNetWifi);

  HostCallbacks callbacks = Download::callbacks();
  callbacks.getNetState = [] { return g_net_state.load(); };
  callbacks.onReport = [](const char* report, void* text) { *static_cast<std::string*>(text) = report; };
  engine().SetCallbacks(&callbacks);
}

void SystemFixture::TearDown() {
  engine().UnitDownEngine();
  for (const Task& task : tasks_) EXPECT_EQ(task.fault(), "") << "task " << task.id;
}

void SystemFixture::initEngine(const testnet::Keys& keys) {
  network_.tracker().push(keys);
  HostInitParam param = hostInitParam(dir_.path());
  param.appId = network_.appId();
  ASSERT_TRUE(engine().InitDownEngine(&param));
}

void SystemFixture::logIn(const testnet::Keys& keys) {
  initEngine(keys);
  ASSERT_TRUE(network_.waitForEngine());
}

SystemFixture::Task& SystemFixture::start(const Request& request) {
  std::unique_lock lock(tasks_mutex_);
  Task& task = tasks_.emplace_back(request.name, request.first, request.last, request.hooks);
  lock.unlock();  // A callback may be waiting for it, and holds the engine's lock.

  const std::string url = request.url.empty() ? network_.url(request.name) : request.url;
  Download* userData = &task;
  task.id = engine().StartTask(url.c_str(), request.first, request.open ? kOpenRangeEnd : request.last, userData);
  EXPECT_NE(task.id, orvane_pcdn::kInvalidTaskId);
  return task;
}

void SystemFixture::letTheEngineRun() {
  const auto heartbeats = [this] { return network_.tracker().tcp().count<vex_vp2p::PeerHeartBeatReq>(); };
  const size_t before = heartbeats();
  ASSERT_TRUE(waitUntil([&] { return heartbeats() >= before + 2; }));
}

void SystemFixture::setNetState(orvane_pcdn::NetState state) { g_net_state = state; }

void SystemFixture::adjustEdges(const std::function<void(EdgeKnobs&)>& change) {
  for (size_t i = 0; i < network_.edgeCount(); ++i) network_.edge(i).adjust(change);
}

uint64_t SystemFixture::bytesServed() {
  uint64_t bytes = 0;
  for (size_t i = 0; i < network_.edgeCount(); ++i) bytes += network_.edge(i).counters().bytesServed;
  return bytes;
}

}  // namespace test
