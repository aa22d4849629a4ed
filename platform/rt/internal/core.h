// The loop core shared by rt::Loop and rt::TestLoop: the ready queue, the timer
// table on a real or virtual clock, and the inbox other threads post into.
// Not for use outside platform/rt.
//
// Threads: Inbox is thread-safe; Core is touched only on the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/rt/internal/wait.h"

namespace rt::detail {

using Clock = std::chrono::steady_clock;

class Inbox {
 public:
  explicit Inbox(std::function<void()> wakeup) : wakeup_(std::move(wakeup)) {}

  bool push(std::function<void()> fn);
  // Moves every queued function to the back of OUT.
  void take(std::deque<std::function<void()>>& out);
  bool empty();
  // Blocks until something is queued or REAL_DEADLINE passes; true if queued.
  bool wait_until(Clock::time_point real_deadline);
  // Refuses further posts and drops the queued ones.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  const std::function<void()> wakeup_;  // set once; safe to call from any thread
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(bool virtual_clock, std::function<void()> wakeup);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Clock::time_point now() const { return virtual_clock_ ? virtual_now_ : Clock::now(); }
  bool is_virtual() const { return virtual_clock_; }
  void set_virtual_now(Clock::time_point t) { virtual_now_ = t; }
  Clock::time_point origin() const { return origin_; }

  void push_ready(std::function<void()> fn) { ready_.push_back(std::move(fn)); }
  TimerKey add_timer(Clock::time_point at, std::shared_ptr<WaitNode> node);
  void cancel_timer(const TimerKey& key);

  // Moves the inbox into the ready queue.
  void pull_inbox();
  // Runs up to LIMIT ready functions; returns how many ran.
  std::size_t run_ready(std::size_t limit);
  // Fires the timers whose deadline is not after now(); returns how many fired.
  std::size_t fire_due();
  // Ready queue (and inbox) non-empty.
  bool has_ready();
  bool has_timers() const { return !timers_.empty(); }
  Clock::time_point next_deadline() const { return timers_.begin()->first.first; }

  std::size_t blocking_in_flight = 0;  // completion posts not yet run
  std::size_t blocking_awaited = 0;    // ... of those, jobs whose awaiter still waits
  int depth = 0;  // nesting guard for the TestLoop drivers
  const std::shared_ptr<Inbox> inbox;
  const std::thread::id ui_thread;

 private:
  bool virtual_clock_;
  Clock::time_point origin_;
  Clock::time_point virtual_now_;
  std::deque<std::function<void()>> ready_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<WaitNode>> timers_;
  std::uint64_t timer_seq_ = 0;
};

// The loop of this process's UI thread, or null. UI thread.
Core* current();

}  // namespace rt::detail
