#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/loaded_library.h"
#include "testnet/download.h"
#include "testnet/test_network.h"

namespace test {

using orvane_pcdn::kOpenRangeEnd;
using testnet::ConfigKey;
using testnet::Download;
using testnet::EdgeKnobs;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = 1 << 30;
constexpr uint64_t kBlockBytes = 32768;

/// Time-outs so long that a busy machine trips none of them.
testnet::Keys patientKeys();

/// A host with the shared library, on a test network of two edge nodes that hold kFile. When the test is over, no
/// download may have found a fault.
class SystemFixture : public testing::Test {
 protected:
  static constexpr const char* kFile = "movie.mp4";
  static constexpr uint64_t kFileSize = 6 * kGiB + 12345;  // A task for all of it never ends by itself.

  struct Request {
    uint64_t first = 0;
    uint64_t last = kFileSize - 1;
    bool open = false;  ///< Asks for an open range, and expects it to end at `last`.
    std::string name = kFile;
    std::string url;  ///< The origin's, when empty.
    Download::Hooks hooks;
  };

  struct Task : Download {
    using Download::Download;
    uint64_t id = 0;  ///< For the thread that started it; a hook is given its own.
  };

  SystemFixture();
  void TearDown() override;

  /// The keys are pushed at login, over patientKeys().
  void initEngine(const testnet::Keys& keys = {});
  /// The same, and waits for the login.
  void logIn(const testnet::Keys& keys = {});
  /// From any thread, also inside a callback. The engine must accept it.
  Task& start(const Request& request);
  /// Gives the engine the time to do what it should not: until two more of its heartbeats have come.
  void letTheEngineRun();

  static void setNetState(orvane_pcdn::NetState state);
  void adjustEdges(const std::function<void(EdgeKnobs&)>& change);
  uint64_t bytesServed();

  orvane_pcdn::IDownEngine& engine() const { return library_.engine(); }
  testnet::TestNetwork& network() { return network_; }
  /// What onReport was last told.
  const std::string& report() const { return report_; }

 private:
  TempDir dir_;
  testnet::TestNetwork network_{{.edgeNodes = 2, .keys = patientKeys()}};
  std::mutex tasks_mutex_;
  std::list<Task> tasks_;
  std::string report_;
  LoadedLibrary library_{&report_};
};

}  // namespace test
