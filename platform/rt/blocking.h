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
//
// blocking_result(fn): the same, but a throw in FN ends only that job: the
// awaiter gets a failure value and the panic hook gets a crash-log record.
// This is how product code runs blocking work.
//
// blocking_all(fns): blocking_result for each of several independent jobs,
// all submitted at once and joined on the UI thread.
#pragma once

#include <cassert>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/result.h"

#include "platform/rt/channel.h"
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

// The failure a job's exception becomes: "LABEL: what()", or what() alone for
// an empty label. Reports the exception to the panic hook with WHERE, the
// blocking_result call. UI thread.
Failure job_failure(const std::exception_ptr& error, std::string_view label, const std::source_location& where);

// What blocking_result gives for a job returning R: Result<T> is given back
// as is, anything else is wrapped.
template <class R>
struct JobResult {
  using type = Result<R>;
};
template <class T>
struct JobResult<Result<T>> {
  using type = Result<T>;
};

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

template <class R, class F>
Task<typename JobResult<R>::type> blocking_result_task(F fn, std::string_view label, std::source_location where) {
  // The awaiter is a named local: GCC 12 mishandles a temporary holding FN
  // inside a co_await within a try block.
  BlockingAwaiter<F, R> awaiter(std::move(fn));
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await awaiter;
      co_return Ok();
    } else {
      co_return co_await awaiter;
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_return job_failure(error, label, where);
}

// One job of blocking_all: its result, tagged with its place, goes to TX.
template <class T, class R, class F>
Task<void> blocking_slot(F fn, std::string_view label, std::source_location where,
                         Sender<std::pair<std::size_t, T>> tx, std::size_t place) {
  auto job = blocking_result_task<R>(std::move(fn), label, where);
  T result = co_await std::move(job);
  tx.send({place, std::move(result)});
}

template <class R, class F>
Task<std::vector<typename JobResult<R>::type>> blocking_all_task(std::vector<F> fns, std::string_view label,
                                                                 std::source_location where) {
  using T = typename JobResult<R>::type;
  auto channel = unbounded<std::pair<std::size_t, T>>();
  std::vector<std::optional<T>> slots(fns.size());
  // Cancelled with this frame: the jobs still running are abandoned.
  Scope jobs;
  for (std::size_t i = 0; i < fns.size(); ++i) {
    jobs.spawn(blocking_slot<T, R>(std::move(fns[i]), label, where, channel.first, i), where);
  }
  for (std::size_t left = fns.size(); left > 0; --left) {
    auto next = co_await channel.second.recv();
    slots[next->first].emplace(std::move(next->second));
  }
  std::vector<T> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  co_return out;
}

}  // namespace detail

// The wording of a job's exception: "task failed: boom".
inline constexpr std::string_view kJobFailed = "task failed";
// The label for the exception's message alone: "boom".
inline constexpr std::string_view kCauseOnly = "";

template <class F>
auto blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  return detail::blocking_task<std::invoke_result_t<F&>>(std::move(fn));
}

// Runs FN as blocking() does. Awaiting it gives Result<T> for FN returning T
// or Result<T> (not nested), Result<void> for void. An exception thrown by FN
// becomes the failure "task failed: what()" ("…: unknown exception" for one
// that is no std::exception) and a panic-hook record naming this call.
// LABEL replaces "task failed" where a caller keeps its own wording; an empty
// label gives what() alone, for callers that name the failed work themselves.
// The label must outlive the task (a literal). Cancellation is as for
// blocking(): the awaiter is not resumed, and a throw in the abandoned job goes
// to the panic hook as "blocking job".
template <class F>
auto blocking_result(F fn, std::string_view label = kJobFailed,
                     std::source_location where = std::source_location::current())
    -> Task<typename detail::JobResult<std::invoke_result_t<F&>>::type> {
  return detail::blocking_result_task<std::invoke_result_t<F&>>(std::move(fn), label, where);
}

// Runs every job of FNS as blocking_result runs one, all submitted at once (as
// many run together as the pool has threads), and resumes when the last has
// ended, with their results in the order of FNS. A job that throws fails only
// its own result. Cancellation: every job still running is abandoned.
template <class F>
auto blocking_all(std::vector<F> fns, std::string_view label = kJobFailed,
                  std::source_location where = std::source_location::current())
    -> Task<std::vector<typename detail::JobResult<std::invoke_result_t<F&>>::type>> {
  return detail::blocking_all_task<std::invoke_result_t<F&>>(std::move(fns), label, where);
}

// Threads in the blocking pool.
std::size_t blocking_pool_size();

}  // namespace rt
