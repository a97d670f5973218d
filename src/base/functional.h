#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace common {

/// One piece of work for a WorkThread, filed under its owner so that the owner can cancel all it has posted.
/// It does not keep the owner alive.
class BaseFunctional {
 public:
  explicit BaseFunctional(const void* owner) : owner_(owner) {}
  virtual ~BaseFunctional() = default;

  virtual void Run() = 0;
  const void* owner() const { return owner_; }

 private:
  const void* owner_;
};

using FunctionalPtr = std::shared_ptr<BaseFunctional>;

template <typename Function>
class Functional final : public BaseFunctional {
 public:
  Functional(const void* owner, Function function) : BaseFunctional(owner), function_(std::move(function)) {}
  void Run() override { function_(); }

 private:
  Function function_;
};

/// Wraps a function object, or a member function of the owner with copies of its arguments.
template <typename Owner, typename Function, typename... Args>
FunctionalPtr makeFunctional(Owner* owner, Function function, Args... args) {
  if constexpr (std::is_member_function_pointer_v<Function>) {
    return makeFunctional(owner, [=, ... args = std::move(args)]() mutable { (owner->*function)(args...); });
  } else {
    static_assert(sizeof...(Args) == 0, "a function object captures its arguments");
    return std::make_shared<Functional<Function>>(owner, std::move(function));
  }
}

}  // namespace common
