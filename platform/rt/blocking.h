// blocking(fn): runs FN on the fixed-size blocking pool and resumes the awaiting
// task on the UI thread with its return value.
//
// Use it for every call that may block: files, processes, sockets, HTTP. The
// pool has max(4, hardware threads) threads; jobs beyond that queue.
//
// Threads: blocking() is called and awaited on the UI thread; FN runs and is
// destroyed on a pool thread, so it must own its data (capture by value) and
// must not touch UI-thread state. An exception thrown by FN is rethrown to the
// awaiter. Cancellation: a job cannot be interrupted; when its awaiter is
// cancelled (scope destroyed, timeout) the job runs to its end and its result
// is destroyed without touching the awaiter. An exception from such an
// abandoned job goes to the panic hook.
#pragma once

#include <cassert>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/rt/internal/wait.h"
#include "platform/rt/scope.h"
#include "platform/rt/task.h"

namespace rt {
namespace detail {

template <class R>
struct BlockingState {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
  std::shared_ptr<WaitNode> node;
  std::weak_ptr<Core> owner;
  bool abandoned = false;  // UI thread only
  bool completed = false;  // UI thread only
};

// Called on the UI thread when a job's completion post runs.
void blocking_completed(bool abandoned, const std::exception_ptr& error);

template <class F, class R>
class BlockingAwaiter {
 public:
  explicit BlockingAwaiter(F fn) : fn_(std::move(fn)) {}
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  BlockingAwaiter& operator=(const BlockingAwaiter&) = delete;
  ~BlockingAwaiter() {
    if (state_ && !state_->completed) {
      state_->abandoned = true;
      state_->node->handle = {};
      abandon_blocking(state_->owner);
    }
  }

  bool await_ready() const noexcept { return false; }

  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    assert(on_ui_thread());
    state_ = std::make_shared<BlockingState<R>>();
    state_->node = make_node(h);
    state_->owner = begin_blocking();
    pool_submit(Job([state = state_, fn = std::optional<F>(std::move(fn_)),
                     inbox = current_inbox()]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          state->value.emplace(true);
        } else {
          state->value.emplace((*fn)());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      // Free the job's captures before the completion can run, and hand the
      // only pool-side reference to the post: after it, the pool thread holds
      // nothing of this job.
      fn.reset();
      post_to(inbox, [state = std::move(state)] {
        state->completed = true;
        blocking_completed(state->abandoned, state->error);
        if (!state->abandoned) resume_node(state->node);
      });
    }));
  }

  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  F fn_;
  std::shared_ptr<BlockingState<R>> state_;
};

template <class R, class F>
Task<R> blocking_task(F fn) {
  if constexpr (std::is_void_v<R>) {
    co_await BlockingAwaiter<F, R>(std::move(fn));
  } else {
    co_return co_await BlockingAwaiter<F, R>(std::move(fn));
  }
}

}  // namespace detail

template <class F>
auto blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  return detail::blocking_task<std::invoke_result_t<F&>>(std::move(fn));
}

// Threads in the blocking pool.
std::size_t blocking_pool_size();

}  // namespace rt
