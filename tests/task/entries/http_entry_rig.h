#pragma once

#include "base/dns_manager.h"
#include "http_client/http_client.h"
#include "task/entries/base_entry.h"
#include "task/task_rig.h"
#include "testnet/content.h"
#include "testnet/loopback.h"
#include "testnet/origin.h"

namespace kelt_pcdn::main_access {

// Adds the HTTP client and an origin to the rig.
class HttpEntryRig : public TaskRig {
 protected:
  HttpEntryRig() {
    unsetenv("http_proxy");
    http_client::HttpClient::Init(nullptr, std::make_shared<DnsManager>(std::vector<std::string>{}), true);
  }
  ~HttpEntryRig() override {
    thread_.call([this] {
      entry_.reset();
      mgr_.reset();
    });
    http_client::HttpClient::DeInit();
  }

  // An entry beside the task's own, which is idle because peers are switched off.
  template <typename Entry>
  Entry& attach(uint32_t taskId) {
    run([&] { entry_ = std::make_shared<Entry>(task(taskId), &task(taskId)); });
    return static_cast<Entry&>(*entry_);
  }

  // Keeps the attached entry going until the task has ended, and answers the bytes that the host was given.
  std::string download(uint32_t taskId) {
    EXPECT_TRUE(thread_.waitUntil([&] {
      if (!mgr_->getTask(taskId)) return true;
      entry_->StartDownload();
      return false;
    }));
    run([] {});
    std::string bytes;
    for (const auto& [offset, block] : heard(taskId).blocks) bytes += block;
    return bytes;
  }

  testnet::Origin origin_{testnet::ownIp(1)};
  std::shared_ptr<BaseEntry> entry_;
};

}  // namespace kelt_pcdn::main_access
