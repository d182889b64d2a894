#pragma once
// Whether the object that posted a callback still exists when the callback runs. The object holds a
// Lifetime; each callback carries a LifetimeToken taken from it, and does nothing once the token is
// dead. Tokens may be copied on any thread (a worker hands one on to the ui thread), but alive() is
// asked on the owner's own thread, where the owner is also destroyed, so that it cannot go between
// the check and the call.

#include <memory>

namespace kestro {

class LifetimeToken {
 public:
  LifetimeToken() = default;  // of no owner: never alive

  bool alive() const { return !owner_.expired(); }

 private:
  friend class Lifetime;
  explicit LifetimeToken(std::weak_ptr<void> owner) : owner_(std::move(owner)) {}

  std::weak_ptr<void> owner_;
};

// A member of the owner, ending with it. Not copied: a copy would keep the original's tokens alive.
class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  LifetimeToken token() const { return LifetimeToken(alive_); }

 private:
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace kestro
