#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "base/signals.h"

// How managers that must not know each other talk. Sending calls every connected handler at once, on the sender's
// thread; an event lives on the sender's stack, so handlers copy what they keep.
namespace kelt_pcdn::main_access {

enum class EventType : uint32_t {
  kAny = 0,  ///< Only a handler's key: takes every event, and hides that handler's other functions.
  kFetchPeerNode = 1,
  kQueryPeerNode = 2,
  kDeleteQueryCallback = 3,
  kDeletePeerNode = 4,
  kGetFileSize = 5,
  kResFileSizeUpdate = 7,
  kRequestFetchTracker = 8,
  kReceiveConfigCtrlReq = 9,
  kGetPCDNPeerList = 10,
  kCancelGetPeerList = 11,
  kCancelGetP2PPeerList = 13,
  kStunServerSilent = 14,
  kStunServersExhausted = 16,
  kStunUpdateNatAddr = 17,
  kStunSomeOneCallYou = 18,
  kUpdatePeerInteractInfo = 21,
  kPeerSpeaksElsewhere = 22,
};

struct BaseEvent {
  EventType type;
};

/// The base of the one event record of a type. Records are aggregates: `DeletePeerNodeEvent{{}, peerId, resId}`.
template <EventType Type>
struct Event : BaseEvent {
  static constexpr EventType kType = Type;
  Event() : BaseEvent{Type} {}
};

class EventHandler : public signals::Receiver {
 public:
  using Function = std::function<void(const BaseEvent&)>;

  /// A type keeps the first function registered for it.
  void RegisterHandler(EventType type, Function function) { functions_.emplace(type, std::move(function)); }

  /// Registers a member function for the event record that it takes.
  template <typename Handler, typename Record>
  void RegisterHandler(void (Handler::*method)(const Record&)) {
    RegisterHandler(Record::kType, [this, method](const BaseEvent& event) {
      (static_cast<Handler*>(this)->*method)(static_cast<const Record&>(event));
    });
  }

  virtual void OnEvent(const BaseEvent& event) {
    auto found = functions_.find(EventType::kAny);
    if (found == functions_.end()) found = functions_.find(event.type);
    if (found != functions_.end()) found->second(event);
  }

 private:
  std::map<EventType, Function> functions_;
};

class EventSender {
 public:
  void Connect(EventHandler* handler) { signal_.connect(handler, &EventHandler::OnEvent); }
  void Send(const BaseEvent& event) const { signal_.emit(event); }

 private:
  signals::Signal<const BaseEvent&> signal_;
};

}  // namespace kelt_pcdn::main_access
