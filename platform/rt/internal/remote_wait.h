// A suspended receiver that may be woken from any thread: the wake goes
// through the inbox of the receiver's loop. Not for use outside platform/rt.
#pragma once

#include <memory>
#include <utility>

#include "platform/rt/internal/wait.h"

namespace rt::detail {

struct RemoteWaiter {
  std::shared_ptr<WaitNode> node;
  std::shared_ptr<Inbox> inbox;

  explicit operator bool() const { return static_cast<bool>(node); }

  // Posts the resumption and empties this waiter. Any thread; call it after
  // releasing the lock that guarded the waiter.
  void wake() {
    if (!node) return;
    auto n = std::move(node);
    auto box = std::move(inbox);
    post_to(box, [n] { resume_node(n); });
  }
};

// Suspends a task until woken through a RemoteWaiter. READY is checked under the
// caller's lock: when it already holds, the task does not suspend.
template <class State, class Ready, class Register>
class RemoteAwaiter {
 public:
  RemoteAwaiter(State& state, Ready ready, Register reg)
      : state_(state), ready_(std::move(ready)), register_(std::move(reg)) {}
  RemoteAwaiter(const RemoteAwaiter&) = delete;
  RemoteAwaiter& operator=(const RemoteAwaiter&) = delete;
  // Cancelled while waiting: a later wake finds an empty handle and does nothing.
  ~RemoteAwaiter() {
    if (node_) node_->handle = {};
  }
  bool await_ready() {
    std::lock_guard lock(state_.mutex);
    return ready_();
  }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    node_ = make_node(h);
    std::lock_guard lock(state_.mutex);
    if (ready_()) return false;  // a sender got in between
    register_(RemoteWaiter{node_, current_inbox()});
    return true;
  }
  void await_resume() noexcept {}

 private:
  State& state_;
  Ready ready_;
  Register register_;
  std::shared_ptr<WaitNode> node_;
};

template <class State, class Ready, class Register>
RemoteAwaiter<State, Ready, Register> remote_wait(State& state, Ready ready, Register reg) {
  return RemoteAwaiter<State, Ready, Register>(state, std::move(ready), std::move(reg));
}

}  // namespace rt::detail
