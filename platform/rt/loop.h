// The UI-thread executors: rt::Loop over the GLib main context for the program,
// rt::TestLoop with a virtual clock for tests. Exactly one of them exists at a
// time; the thread that constructs it is the UI thread. Code under test never
// knows which one drives it: it only uses post(), now() and the awaitables.
//
// Tasks resume only from the loop's dispatch, never from inside another task
// or another thread. Destroying the loop drops every queued resumption and
// post; tasks still owned by live scopes are destroyed with those scopes.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/rt/scope.h"
#include "platform/rt/task.h"

namespace rt {

namespace detail {
class Core;
}

// Runs FN on the UI thread on a later loop turn. Thread-safe. Dropped when no
// loop exists (or the loop is destroyed first); FN is then destroyed on the
// calling thread, so it must not own UI-thread-only state.
void post(std::function<void()> fn);

// The current loop's clock: real monotonic time under Loop, virtual time under
// TestLoop. UI thread.
std::chrono::steady_clock::time_point now();

class Loop {
 public:
  // Attaches to the calling thread's default GLib main context; the loop's work
  // is dispatched whenever that context iterates (GTK's own loop included).
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Iterates the main context until quit(). UI thread.
  void run();
  // Makes run() return. Thread-safe.
  void quit();

 private:
  struct Glib;
  std::shared_ptr<detail::Core> core_;
  std::unique_ptr<Glib> glib_;
};

class TestLoop {
 public:
  TestLoop();
  ~TestLoop();
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  // Runs everything that is ready at the current virtual time, including the
  // completions of awaited blocking-pool jobs (those run on real threads, so
  // this waits for them, bounded by the real-time limit; jobs whose awaiter
  // was cancelled are not waited for). Does not advance the clock. Returns
  // false when the real-time limit ran out first.
  bool run_until_idle();

  // Moves the virtual clock forward by D, firing due timers in order and
  // running what they make ready. Does not wait for blocking-pool jobs.
  void advance(std::chrono::milliseconds d);

  // Runs until PRED holds, for at most MAX_VIRTUAL of virtual time (the clock
  // ends at that bound when PRED never holds). Whenever nothing is ready it
  // waits for awaited pool jobs first, else jumps the clock to the next timer,
  // else waits for abandoned pool jobs. Real waiting is bounded by the
  // real-time limit. Returns PRED().
  bool run_until(const std::function<bool()>& pred,
                 std::chrono::milliseconds max_virtual = std::chrono::minutes(1));

  // Spawns TASK, runs until it finishes and returns its value (rethrowing its
  // exception). Throws std::runtime_error when it has not finished within
  // MAX_VIRTUAL of virtual time.
  template <class T>
  T block_on(Task<T> task, std::chrono::milliseconds max_virtual = std::chrono::minutes(1));

  // Virtual time since construction.
  std::chrono::milliseconds elapsed() const;
  // Virtual time until the earliest timer is due (zero when one is due now);
  // none when no timer is set. For drivers that sleep as a real loop would.
  std::optional<std::chrono::milliseconds> until_next_timer() const;
  // Pool jobs started from this loop whose completion post has not run yet
  // (abandoned ones included).
  std::size_t blocking_in_flight() const;
  // Bound on real time spent waiting for pool jobs in one call; a new loop
  // starts with the process-wide default (10 s unless changed).
  void set_real_time_limit(std::chrono::milliseconds limit) { real_limit_ = limit; }
  // The limit loops constructed from now on start with. Test mains set it once,
  // before any loop exists.
  static void set_default_real_time_limit(std::chrono::milliseconds limit);

 private:
  bool drain();  // runs ready work and due timers; true if anything ran
  std::shared_ptr<detail::Core> core_;
  std::chrono::milliseconds real_limit_;
};

template <class T>
T TestLoop::block_on(Task<T> task, std::chrono::milliseconds max_virtual) {
  struct Out {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
  } out;
  Scope scope;
  scope.spawn([](Task<T> t, Out& o) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        o.value.emplace(true);
      } else {
        o.value.emplace(co_await std::move(t));
      }
    } catch (...) {
      o.error = std::current_exception();
    }
  }(std::move(task), out));
  run_until([&] { return out.value.has_value() || out.error; }, max_virtual);
  if (out.error) std::rethrow_exception(out.error);
  if (!out.value) throw std::runtime_error("rt::TestLoop::block_on: the task did not finish");
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace rt
