// Hooks between the header-only awaitables (timers, pool jobs, channels) and the
// loop core. Not for use outside platform/rt.
//
// Threads: post_to() and pool_submit() are thread-safe; everything else runs on
// the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rt/task.h"

namespace rt::detail {

class Core;
class Inbox;

// Queues FN for the UI thread of the loop that owns INBOX. Returns false (and
// drops FN on the calling thread) when that loop is gone.
bool post_to(const std::shared_ptr<Inbox>& inbox, std::function<void()> fn);

// The inbox of the current loop, or null when none runs. UI thread.
std::shared_ptr<Inbox> current_inbox();

// True on the thread that runs the current loop (or when no loop exists).
bool on_ui_thread();

struct TimerKey {
  std::chrono::steady_clock::time_point at;
  std::uint64_t seq = 0;
};

// Arms a timer on the current loop's clock that resumes NODE after DELAY.
// OWNER receives the loop so the timer can be cancelled later.
TimerKey add_timer(std::chrono::nanoseconds delay, std::shared_ptr<WaitNode> node,
                   std::weak_ptr<Core>& owner);
void cancel_timer(const std::weak_ptr<Core>& owner, const TimerKey& key);

// Move-only type-erased job for the pool.
class Job {
 public:
  Job() = default;
  template <class F>
  explicit Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { impl_->call(); }
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Runs JOB on the fixed-size blocking pool. Any thread.
void pool_submit(Job job);

// Book-keeping of pool jobs started from the current loop, so a TestLoop can
// wait for their completion posts. UI thread. begin_blocking() returns the
// loop; abandon_blocking() is called when the awaiter goes away first, and
// end_blocking() when the completion post runs.
std::weak_ptr<Core> begin_blocking();
void abandon_blocking(const std::weak_ptr<Core>& owner);
void end_blocking(bool abandoned);

}  // namespace rt::detail
