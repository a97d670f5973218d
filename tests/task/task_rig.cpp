/*
 * Builds the manager and its collaborators on a running engine thread and lets a test act as
 * tracker, entry and timer by direct calls. The helpers that change something go through run,
 * which waits for the posts and host callbacks that follow, so a test can check results as soon as
 * they return.
 */
#include "task/task_rig.h"

#include "task/entries/packet_data_para.h"
#include "testnet/content.h"

namespace kelt_pcdn::main_access {

TaskRig::TaskRig() {
  SdkInitParam param;
  param.appId = 7;
  param.logDir = dir_.path();
  param.curNetState = PcdnNetworkState::kWifi;
  info_.init(param);
  // Stands in for the node manager and keeps a copy of each peer request, in order, for the tests
  // to inspect.
  node_manager_.RegisterHandler(EventType::kFetchPeerNode, [this](const BaseEvent& event) {
    fetches_.push_back(static_cast<const FetchPeerNodeEvent&>(event));
  });

  thread_.call([this] {
    // Each object is built from ones made above it, so the order matters. The manager needs the
    // channels and comes last, which is why the two are connected only afterwards.
    config_.emplace(info_).refreshPCDNSwitch();
    const ServerConfig& config = config_->getServerConfig();
    stats_.emplace(config, info_);
    callbacker_.emplace(host_, config, *stats_).startThread();
    channels_.emplace(thread_.get(), config, *stats_, [](PeerNodeType) { return 0U; });
    cache_.emplace(CacheMgr::kDefaultBudgetKb, config, *stats_, [this] { return callbacker_->getQueueLen(); });
    mgr_.emplace(
        TaskContext{thread_.get(), *cache_, config, *config_, info_, *stats_, *callbacker_, *channels_, http_stats_});
    channels_->Connect(&*mgr_);
    mgr_->Connect(&node_manager_);
  });
}

TaskRig::~TaskRig() {
  thread_.call([this] {
    // The manager goes before the channels it was given, and both go on the engine thread. The
    // cache, callbacker, statistics and config are left to the member destructors and so outlive
    // them.
    mgr_.reset();
    channels_.reset();
  });
}

void TaskRig::run(const std::function<void()>& step) {
  thread_.call(step);
  // The longest chain of posts: a size starts the range, whose entry fails, which the manager is told.
  for (int turn = 0; turn < 3; ++turn) thread_.call([] {});
  // A paused host may leave callbacks in the queue, so waiting for it to empty could fail for no
  // reason.
  EXPECT_TRUE(test::waitUntil([this] { return host_.paused || callbacker_->getQueueLen() == 0; }));
}

void TaskRig::push(ConfigKey key, int32_t value) {
  run([&] { config_->applyPushedKey(key, value); });
}

void TaskRig::tick(int count) {
  for (int i = 0; i < count; ++i) {
    // The clock moves first, so the first call sees 50 ms and not 0. Posts and callbacks are
    // waited for once, after the last tick.
    clock_.advance(50);
    thread_.call([this] { mgr_->OnTimer(nowMs()); });
  }
  run([] {});
}

TaskReqInfo TaskRig::request(uint64_t first, uint64_t last, const std::string& url) {
  auto description = std::make_shared<TaskDescription>();
  description->url = url;
  description->rangeStart = first;
  description->rangeEnd = last;
  description->billId = stats_->getBillId();
  description->taskId = ++last_task_id_;
  description->parseUrl();
  description->makeResId();
  return TaskReqInfo::make(description, nowMs(), config_->getServerConfig().isOn(ConfigKey::kServerPeerSwitch));
}

uint32_t TaskRig::add(const TaskReqInfo& request) {
  run([&] { mgr_->addTask(request); });
  return request.taskId;
}

void TaskRig::deliver(uint32_t taskId, uint64_t offset, size_t length) {
  run([&] {
    // Only a task without a sub-cache gets one here, so repeated deliveries add to the same one.
    if (!cache_->GetSubCacheRange(taskId, 0).isSet()) cache_->GenSubCache(taskId, UINT32_MAX);
    const std::string bytes = testnet::Content(task(taskId).description().fileName).bytes(offset, length);
    const PacketDataPara packet{.offset = offset, .data = bytes, .recvType = PacketRecvType::kPcdn};
    task(taskId).OnRangeData(eDownloaderType::kPcdnNode, packet, kNoSubCache);
  });
}

void TaskRig::trackerTellsSize(uint32_t taskId, uint64_t size) {
  run([&] { channels_->GetResChannel(task(taskId).description().resId)->TryUpdateFileSize(size); });
}

}  // namespace kelt_pcdn::main_access
