// Timers on the current loop's clock: sleep() and timeout().
//
// Under rt::Loop they follow the monotonic clock; under rt::TestLoop the
// virtual one, so a test can run minutes of polling in no real time.
//
// Threads: UI thread only. Cancellation: a cancelled sleep removes its timer; a
// cancelled timeout cancels the task it was racing.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "platform/rt/internal/wait.h"
#include "platform/rt/scope.h"
#include "platform/rt/task.h"

namespace rt {

// Resumes after D (at the earliest on the next loop turn, even for D <= 0).
Task<void> sleep(std::chrono::milliseconds d);

namespace detail {

template <class T>
struct Race {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool done = false;
  std::shared_ptr<WaitNode> waiter;
};

template <class T>
Task<void> race_runner(Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      race->value.emplace(true);
    } else {
      race->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    race->error = std::current_exception();
  }
  race->done = true;
  if (race->waiter) wake_soon(race->waiter);
}

// Suspends until DONE or until the delay runs out, whichever comes first.
class DeadlineAwaiter {
 public:
  DeadlineAwaiter(const bool& done, std::shared_ptr<WaitNode>& slot, std::chrono::nanoseconds d)
      : done_(done), slot_(slot), delay_(d) {}
  DeadlineAwaiter(const DeadlineAwaiter&) = delete;
  DeadlineAwaiter& operator=(const DeadlineAwaiter&) = delete;
  ~DeadlineAwaiter() {
    if (armed_) cancel_timer(owner_, key_);
    if (node_) node_->handle = {};
  }
  bool await_ready() const noexcept { return done_; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    node_ = make_node(h);
    slot_ = node_;
    key_ = add_timer(delay_, node_, owner_);
    armed_ = true;
  }
  void await_resume() noexcept {}

 private:
  const bool& done_;
  std::shared_ptr<WaitNode>& slot_;
  std::chrono::nanoseconds delay_;
  std::shared_ptr<WaitNode> node_;
  std::weak_ptr<Core> owner_;
  TimerKey key_;
  bool armed_ = false;
};

}  // namespace detail

// Runs TASK for at most D. Returns its value, or nullopt when the time ran out;
// the unfinished task is then cancelled at its suspension point (a pool job it
// waits for keeps running to its end, and its result is dropped). An
// exception from TASK is rethrown.
template <class T>
Task<std::optional<T>> timeout(std::chrono::milliseconds d, Task<T> task) {
  auto race = std::make_shared<detail::Race<T>>();
  Scope inner;
  inner.spawn(detail::race_runner(std::move(task), race));
  co_await detail::DeadlineAwaiter(race->done, race->waiter, d);
  inner.cancel();
  if (race->error) std::rethrow_exception(race->error);
  if (!race->done) co_return std::nullopt;
  co_return std::move(*race->value);
}

// The Task<void> form: true when TASK finished in time.
inline Task<bool> timeout(std::chrono::milliseconds d, Task<void> task) {
  auto race = std::make_shared<detail::Race<void>>();
  Scope inner;
  inner.spawn(detail::race_runner(std::move(task), race));
  co_await detail::DeadlineAwaiter(race->done, race->waiter, d);
  inner.cancel();
  if (race->error) std::rethrow_exception(race->error);
  co_return race->done;
}

}  // namespace rt
