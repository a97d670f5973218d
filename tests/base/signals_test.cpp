#include "base/signals.h"

#include <gtest/gtest.h>

#include "base/events.h"

namespace signals {
namespace {

TEST(Signal, ASlotMayRemoveAnyConnectionOrAddOne) {
  Signal<int> signal;
  Receiver first, third, late;
  auto second = std::make_unique<Receiver>();
  std::string heard;
  signal.connect(&first, [&](int) {
    signal.disconnect(&first);
    second.reset();
    signal.connect(&late, [&](int) { heard += 'l'; });
    heard += '1';
  });
  signal.connect(second.get(), [&](int) { heard += '2'; });
  signal.connect(&third, [&](int) { heard += '3'; });
  signal(0);
  signal(0);
  EXPECT_EQ(heard, "13l3l");
}

TEST(Signal, ASlotMayDestroyTheSignal) {
  Receiver receiver;
  auto signal = std::make_unique<Signal<>>();
  signal->connect(&receiver, [&] { signal.reset(); });
  signal->connect(&receiver, [] { FAIL(); });
  signal->emit();
}

TEST(EventBus, ACatchAllHidesTheRestAndTheFirstFunctionStays) {
  using namespace kelt_pcdn::main_access;
  std::string heard;
  EventSender sender;
  EventHandler picky, greedy;
  picky.RegisterHandler(EventType::kDeletePeerNode, [&](const BaseEvent&) { heard += 'p'; });
  picky.RegisterHandler(EventType::kDeletePeerNode, [](const BaseEvent&) { FAIL(); });
  greedy.RegisterHandler(EventType::kDeletePeerNode, [](const BaseEvent&) { FAIL(); });
  greedy.RegisterHandler(EventType::kAny, [&](const BaseEvent&) { heard += 'g'; });
  sender.Connect(&picky);
  sender.Connect(&greedy);

  sender.Send(DeletePeerNodeEvent{});
  sender.Send(StunServerSilentEvent{});
  EXPECT_EQ(heard, "pgg");
}

}  // namespace
}  // namespace signals
