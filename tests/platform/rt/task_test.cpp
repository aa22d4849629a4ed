// Tasks, scopes, timers, the blocking pool and the panic hook on a TestLoop.
#include "platform/rt/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"

using namespace std::chrono_literals;

namespace {

// Captures panics for the duration of a test.
class PanicRecorder {
 public:
  // The hook keeps a pointer to this recorder, so the destructor must remove it. Tests declare the
  // recorder before the loop, which makes it outlive the loop and catch panics up to the loop's
  // end.
  PanicRecorder() {
    rt::set_panic_hook([this](const rt::PanicInfo& info) { panics.push_back(info); });
  }
  ~PanicRecorder() { rt::set_panic_hook(nullptr); }
  std::vector<rt::PanicInfo> panics;
};

rt::Task<int> add_later(int a, int b) {
  co_await rt::sleep(10ms);
  co_return a + b;
}

// The message is taken by value so that it is still there after the suspension. Throwing after the
// sleep sends the exception through the awaiting side, not out of the call that creates the task.
rt::Task<int> fails_later(std::string message) {
  co_await rt::sleep(1ms);
  throw std::runtime_error(message);
}

TEST(Task, NestedTasksReturnValuesThroughTheLoop) {
  rt::TestLoop loop;
  auto outer = []() -> rt::Task<int> {
    int x = co_await add_later(1, 2);
    int y = co_await add_later(x, 10);
    co_return y;
  };
  EXPECT_EQ(loop.block_on(outer()), 13);
  // The two calls run one after the other, 10 ms each: 1 + 2 = 3, then 3 + 10 = 13. The time is
  // virtual, so the test does not really wait.
  EXPECT_EQ(loop.elapsed(), 20ms);
}

TEST(Task, SpawnStartsOnTheNextTurnNotInsideTheCall) {
  rt::TestLoop loop;
  rt::Scope scope;
  bool started = false;
  scope.spawn([](bool& s) -> rt::Task<void> {
    s = true;
    co_return;
  }(started));
  // The caller can rely on finishing its own statements before the task's body begins.
  EXPECT_FALSE(started);
  EXPECT_EQ(scope.size(), 1u);
  loop.run_until_idle();
  EXPECT_TRUE(started);
  EXPECT_TRUE(scope.empty());
}

// A local whose destructor records that the frame was freed.
struct Guard {
  int* destroyed;
  ~Guard() { ++*destroyed; }
};

TEST(Scope, DestroyedScopeCancelsTasksWhichNeverResume) {
  rt::TestLoop loop;
  int resumed = 0;
  int destroyed = 0;
  auto waiter = [](int& r, int& d) -> rt::Task<void> {
    Guard g{&d};
    co_await rt::sleep(3s);
    ++r;
  };
  {
    rt::Scope scope;
    scope.spawn(waiter(resumed, destroyed));
    scope.spawn(waiter(resumed, destroyed));
    // Both tasks must reach their sleep first: a body that never began would have no Guard to
    // destroy, and the count below would stay 0.
    loop.run_until_idle();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);  // frames freed at their suspension point
  // Goes past the 3 s at which the sleeps would have ended, to show that no timer resumes a freed
  // frame.
  loop.advance(10s);
  EXPECT_EQ(resumed, 0);
}

TEST(Scope, TaskThatCancelsItsOwnScopeStopsAtItsNextSuspension) {
  rt::TestLoop loop;
  auto scope = std::make_unique<rt::Scope>();
  int steps = 0;
  // The task gets a reference to the pointer that owns its scope, so it can destroy the scope it
  // is running in.
  scope->spawn([](std::unique_ptr<rt::Scope>& s, int& steps) -> rt::Task<void> {
    ++steps;
    s.reset();  // e.g. a component unmounting itself from its own handler
    ++steps;    // still running: the frame stays valid until it suspends
    co_await rt::sleep(1ms);
    ++steps;
  }(scope, steps));
  loop.run_until_idle();
  loop.advance(5ms);
  // The 5 ms advance is well past the 1 ms sleep, so a third step would have been counted if the
  // task had resumed.
  EXPECT_EQ(steps, 2);
}

TEST(Clock, TenPollsThreeSecondsApartRunOnTheVirtualClock) {
  rt::TestLoop loop;
  rt::Scope scope;
  std::vector<std::chrono::milliseconds> polls;
  scope.spawn([](rt::TestLoop& l, std::vector<std::chrono::milliseconds>& out) -> rt::Task<void> {
    for (int i = 0; i < 10; ++i) {
      co_await rt::sleep(3s);
      out.push_back(l.elapsed());
    }
  }(loop, polls));
  // One millisecond short of the tenth wake-up at 30,000 ms, so exactly nine polls have run.
  loop.advance(29999ms);
  EXPECT_EQ(polls.size(), 9u);
  // The bound is a minute, but the loop stops as soon as the condition holds, which leaves the
  // clock at 30 s.
  ASSERT_TRUE(loop.run_until([&] { return polls.size() == 10; }, 1min));
  EXPECT_EQ(polls.front(), 3s);
  EXPECT_EQ(polls.back(), 30s);
  EXPECT_EQ(loop.elapsed(), 30s);
}

TEST(Clock, TimersAtTheSameInstantFireInArmingOrder) {
  rt::TestLoop loop;
  rt::Scope scope;
  std::string order;
  for (char c : std::string("abc")) {
    scope.spawn([](char c, std::string& o) -> rt::Task<void> {
      co_await rt::sleep(5ms);
      o += c;
    }(c, order));
  }
  // All three sleeps end at this same instant, so only the order in which they were armed can
  // decide the result.
  loop.advance(5ms);
  EXPECT_EQ(order, "abc");
}

TEST(Clock, RunUntilStopsAtItsVirtualBound) {
  rt::TestLoop loop;
  rt::Scope scope;
  bool done = false;
  scope.spawn([](bool& d) -> rt::Task<void> {
    co_await rt::sleep(1h);
    d = true;
  }(done));
  // The task needs a virtual hour. The clock stops exactly at the 10 s bound, and the sleeping
  // task is cancelled when the scope goes.
  EXPECT_FALSE(loop.run_until([&] { return done; }, 10s));
  EXPECT_EQ(loop.elapsed(), 10s);
}

TEST(Blocking, ResultsAndExceptionsComeBackToTheAwaiterOnTheUiThread) {
  rt::TestLoop loop;
  const auto ui = std::this_thread::get_id();
  // This coroutine lambda may capture, because the named object outlives the block_on() call that
  // runs it.
  auto task = [ui]() -> rt::Task<std::string> {
    auto worker = co_await rt::blocking([] { return std::this_thread::get_id(); });
    EXPECT_TRUE(worker != ui);
    EXPECT_TRUE(std::this_thread::get_id() == ui);
    try {
      // The exception is thrown on a pool thread and raised again at the co_await, so an ordinary
      // catch in the coroutine handles it.
      co_await rt::blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(loop.block_on(task()), "disk on fire");
}

TEST(BlockingResult, AThrowBecomesAFailureAndOneCrashRecordWhileValuesPassAsTheyAre) {
  PanicRecorder recorder;
  rt::TestLoop loop;
  auto value = rt::blocking_result([] { return 42; });
  EXPECT_EQ(loop.block_on(std::move(value)).value(), 42);
  // A job's own Result comes back as it is, not nested.
  auto refused = rt::blocking_result([] { return Result<int>(Err("HTTP 409: exists")); });
  EXPECT_EQ(loop.block_on(std::move(refused)).error(), "HTTP 409: exists");
  auto done = rt::blocking_result([] {});
  EXPECT_TRUE(loop.block_on(std::move(done)).ok());
  // Forty characters exceed the usual small-string buffer, so the text is on the heap and has to
  // survive the way from the job's capture to the awaiter.
  auto saved = rt::blocking_result([note = std::string(40, 'n')]() -> Result<void> { return Err(note); });
  EXPECT_EQ(loop.block_on(std::move(saved)).error(), std::string(40, 'n'));
  // A returned error is an ordinary result; only a throw counts as a crash.
  EXPECT_TRUE(recorder.panics.empty());

  auto throws = rt::blocking_result([]() -> Result<int> { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(loop.block_on(std::move(throws)).error(), "task failed: disk on fire");
  // An int is not a std::exception and has no what() to quote, so a fixed text stands in for the
  // cause.
  auto odd = rt::blocking_result([] { throw 7; });
  EXPECT_EQ(loop.block_on(std::move(odd)).error(), "task failed: unknown exception");
  // The second argument replaces the default "task failed" prefix, and kCauseOnly leaves the
  // prefix out.
  auto worded = rt::blocking_result([]() -> int { throw std::runtime_error("boom"); }, "task panicked");
  EXPECT_EQ(loop.block_on(std::move(worded)).error(), "task panicked: boom");
  auto bare = rt::blocking_result([]() -> int { throw std::runtime_error("boom"); }, rt::kCauseOnly);
  EXPECT_EQ(loop.block_on(std::move(bare)).error(), "boom");
  // One record for each of the four throwing jobs above. The records hold the bare cause, without
  // the prefix put before the error.
  ASSERT_EQ(recorder.panics.size(), 4u);
  EXPECT_EQ(recorder.panics[0].message, "disk on fire");
  EXPECT_NE(recorder.panics[0].where.find("task_test.cpp:"), std::string::npos);
  EXPECT_EQ(recorder.panics[1].message, "unknown exception");
}

TEST(BlockingAll, AThrowFailsOnlyItsOwnPlaceAndTheOthersKeepTheirOrder) {
  PanicRecorder recorder;
  rt::TestLoop loop;
  std::vector<std::function<int()>> jobs = {
      [] { return 1; },
      []() -> int { throw std::runtime_error("probe broke"); },
      [] { return 3; },
  };
  // Results are placed by the position of their job, not by the order of completion, so the
  // failure stays at index 1.
  auto all = loop.block_on(rt::blocking_all(std::move(jobs), rt::kCauseOnly));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].value(), 1);
  EXPECT_EQ(all[1].error(), "probe broke");
  EXPECT_EQ(all[2].value(), 3);
  EXPECT_EQ(recorder.panics.size(), 1u);
  // With no jobs there is no completion to wait for; the call still has to finish.
  EXPECT_TRUE(loop.block_on(rt::blocking_all(std::vector<std::function<int()>>{})).empty());
}

TEST(BlockingResult, AnAbandonedJobThatThrowsIsRecordedOnceAndResumesNobody) {
  PanicRecorder recorder;
  rt::TestLoop loop;
  rt::Scope scope;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::optional<bool> got;  // true = the job's result arrived
  scope.spawn([](std::shared_future<void> r, std::optional<bool>& out) -> rt::Task<void> {
    // The job holds its own copy of the future, because it goes on running after the coroutine
    // that started it has given up.
    auto job = rt::blocking_result([r]() -> int {
      r.wait();
      throw std::runtime_error("late");
    });
    auto v = co_await rt::timeout(100ms, std::move(job));
    out = v.has_value();
  }(released, got));

  // The job is blocked until release is set, so the timeout is certain to win.
  loop.advance(100ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  release.set_value();
  // The job ends in real time on its pool thread, so no virtual time may pass while the loop waits
  // for it.
  ASSERT_TRUE(loop.run_until([&] { return loop.blocking_in_flight() == 0; }, 0ms));
  ASSERT_EQ(recorder.panics.size(), 1u);
  // Nobody awaits the job any more, so the record carries this general name instead of a place in
  // a source file.
  EXPECT_EQ(recorder.panics[0].where, "blocking job");
  EXPECT_EQ(recorder.panics[0].message, "late");
  EXPECT_TRUE(scope.empty());
}

TEST(Timeout, AbandonsAStalledBlockingJobWhoseLateResultTouchesNothing) {
  rt::TestLoop loop;
  rt::Scope scope;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The job's result: destroyed, unseen, when the late completion is dropped.
  struct Probe {
    std::shared_ptr<std::atomic<int>> destroyed;
    // Moving empties the source's pointer and the type cannot be copied, so however often the
    // result is moved on its way, only the final holder adds to the count.
    ~Probe() {
      if (destroyed) ++*destroyed;
    }
    Probe(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
    Probe(Probe&& o) noexcept : destroyed(std::move(o.destroyed)) {}
  };
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  std::optional<bool> got;  // true = the job's value arrived
  scope.spawn([](std::shared_future<void> r, std::shared_ptr<std::atomic<int>> d,
                 std::optional<bool>& out) -> rt::Task<void> {
    auto job = rt::blocking([r, d] {
      r.wait();
      return Probe(d);
    });
    auto v = co_await rt::timeout(100ms, std::move(job));
    out = v.has_value();
  }(released, destroyed, got));

  loop.advance(100ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  EXPECT_EQ(loop.blocking_in_flight(), 1u);
  // An abandoned job does not keep the loop busy: it counts as idle although one job is still in
  // flight.
  EXPECT_TRUE(loop.run_until_idle());  // nobody waits for the abandoned job

  release.set_value();
  ASSERT_TRUE(loop.run_until([&] { return loop.blocking_in_flight() == 0; }, 0ms));
  // Exactly one: the late result was destroyed once and did not leak.
  EXPECT_EQ(destroyed->load(), 1);
  EXPECT_TRUE(scope.empty());
}

TEST(Timeout, ReturnsTheValueWhenInTimeAndRethrows) {
  rt::TestLoop loop;
  // add_later needs 10 ms, so it fits into 20 ms but not into 5 ms. A task without a value reports
  // being in time as true, and an exception thrown before the limit passes through.
  EXPECT_EQ(loop.block_on(rt::timeout(20ms, add_later(2, 3))), std::optional<int>(5));
  EXPECT_EQ(loop.block_on(rt::timeout(5ms, add_later(2, 3))), std::nullopt);
  EXPECT_EQ(loop.block_on(rt::timeout(5ms, rt::sleep(4ms))), true);
  EXPECT_THROW(loop.block_on(rt::timeout(5ms, fails_later("bad"))), std::runtime_error);
}

TEST(Panic, ExceptionEscapingASpawnedTaskEndsOnlyThatTaskAndReachesTheHook) {
  PanicRecorder recorder;
  rt::TestLoop loop;
  rt::Scope scope;
  bool sibling_done = false;
  // The exception passes from fails_later into this lambda and out of it. A spawned task has no
  // awaiter to take it, so it ends at the hook.
  scope.spawn([]() -> rt::Task<void> { co_await fails_later("boom"); }());
  scope.spawn([](bool& d) -> rt::Task<void> {
    co_await rt::sleep(5ms);
    d = true;
  }(sibling_done));
  // Covers the failure at 1 ms and the sibling's wake-up at 5 ms, so the sibling has to survive
  // the failure.
  loop.advance(5ms);
  EXPECT_TRUE(sibling_done);
  ASSERT_EQ(recorder.panics.size(), 1u);
  EXPECT_EQ(recorder.panics[0].message, "boom");
  EXPECT_NE(recorder.panics[0].where.find("task_test.cpp:"), std::string::npos);
}

TEST(Post, FunctionsFromOtherThreadsRunOnTheUiThreadInOrder) {
  rt::TestLoop loop;
  const auto ui = std::this_thread::get_id();
  std::vector<int> seen;
  bool all_on_ui = true;
  std::thread([&] {
    for (int i = 0; i < 100; ++i)
      rt::post([&, i] {
        // No lock is needed: the functions run on the loop's thread, after the posting thread has
        // been joined and while the captured locals still exist.
        seen.push_back(i);
        all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
      });
  }).join();
  loop.run_until_idle();
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(all_on_ui);
}

}  // namespace
