#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Signals and slots for one thread: nothing here locks. Either side may be destroyed first, and a slot may connect,
// disconnect or destroy anything, the emitting signal included.
namespace signals {

class Receiver;

/// What a receiver knows of a signal, whatever its arguments.
class SignalBase {
 protected:
  friend class Receiver;
  ~SignalBase() = default;
  virtual void dropReceiver(const Receiver* receiver) = 0;
};

/// The base of every object with slots.
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  virtual ~Receiver() { disconnectAll(); }

  void disconnectAll() {
    for (SignalBase* sender : std::exchange(senders_, {})) sender->dropReceiver(this);
  }

 private:
  template <typename...>
  friend class Signal;

  void addSender(SignalBase* sender) { senders_.push_back(sender); }
  void removeSender(SignalBase* sender) { std::erase(senders_, sender); }

  std::vector<SignalBase*> senders_;  // Once for each connection.
};

template <typename... Args>
class Signal final : private SignalBase {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { disconnectAll(); }

  /// The slot is a member function of the receiver, or a function object that must not outlive it.
  template <typename Object, typename Slot>
  void connect(Object* receiver, Slot slot) {
    if constexpr (std::is_member_function_pointer_v<Slot>) {
      connect(receiver, [receiver, slot](Args... args) { (receiver->*slot)(std::forward<Args>(args)...); });
    } else {
      Receiver* const base = receiver;
      slots_->connections.push_back(std::make_unique<Connection>(Connection{base, std::move(slot)}));
      base->addSender(this);
    }
  }

  void disconnect(Receiver* receiver) {
    receiver->removeSender(this);
    dropReceiver(receiver);
  }

  void disconnectAll() {
    for (const auto& connection : slots_->connections) {
      if (Receiver* receiver = std::exchange(connection->receiver, nullptr)) receiver->removeSender(this);
    }
    slots_->sweep();
  }

  /// Calls every slot in connection order, those connected meanwhile too.
  void emit(Args... args) const {
    const Walk walk(slots_);
    const auto& connections = walk.slots->connections;
    for (size_t i = 0; i < connections.size(); ++i) {
      if (connections[i]->receiver != nullptr) connections[i]->slot(args...);
    }
  }
  void operator()(Args... args) const { emit(std::forward<Args>(args)...); }

 private:
  struct Connection {
    Receiver* receiver;  // Null once disconnected.
    std::function<void(Args...)> slot;
  };

  struct Slots {
    std::vector<std::unique_ptr<Connection>> connections;
    int walks = 0;

    // A walk in progress needs its positions, and the slot that it is in.
    void sweep() {
      if (walks == 0) std::erase_if(connections, [](const auto& connection) { return !connection->receiver; });
    }
  };

  struct Walk {
    explicit Walk(std::shared_ptr<Slots> walked) : slots(std::move(walked)) { ++slots->walks; }
    ~Walk() {
      --slots->walks;
      slots->sweep();
    }
    std::shared_ptr<Slots> slots;
  };

  void dropReceiver(const Receiver* receiver) override {
    for (const auto& connection : slots_->connections) {
      if (connection->receiver == receiver) connection->receiver = nullptr;
    }
    slots_->sweep();
  }

  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

}  // namespace signals
