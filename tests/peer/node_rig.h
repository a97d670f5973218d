#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "peer/node_world.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {

using testing::ElementsAre;
using testing::IsEmpty;

// A home for the identity's files, made before the world that keeps them there.
struct TempHome {
  test::TempDir home;
};

// The channels and all that they need. No thread runs, and time passes only when a test says so.
class ChannelRig : public testing::Test, protected TempHome, public ChannelWorld {
 protected:
  ChannelRig() : ChannelWorld(home.path()) {}
};

// The parts of the node manager, with a list of datagrams in place of the socket.
class NodeRig : public testing::Test, protected TempHome, public NodeWorld {
 protected:
  NodeRig() : NodeWorld(home.path()) {}

  template <typename Message>
  std::vector<Sent<Message>> take() {
    auto taken = NodeWorld::take<Message>();
    for (const auto& message : taken) EXPECT_TRUE(message.decoded);
    return taken;
  }

  template <typename Message>
  Sent<Message> takeOne() {
    auto taken = take<Message>();
    EXPECT_EQ(taken.size(), 1U);
    return taken.empty() ? Sent<Message>{} : taken.front();
  }
};

}  // namespace kelt_pcdn::main_access
