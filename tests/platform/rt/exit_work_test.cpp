#include "platform/rt/exit_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "tests/support/test_env.h"

namespace {

// A launch is under way (its child may already run) when the end of the
// program begins: the end waits for the launch's hook and calls it, instead
// of ending with the child's hook not yet in place.
TEST(ExitWork, TheEndWaitsForALaunchUnderWayAndCallsItsHook) {
  std::atomic<bool> called{false};
  std::promise<void> held;
  std::promise<void> done;
  std::thread launch([&] {
    std::optional<rt::ExitHold> hold(std::in_place);
    held.set_value();
    // The end has begun by now, most of the time; it must still call the hook.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rt::ExitHook hook([&] { rt::start_exit_work([&] { called = true; }); });
    hold.reset();
    done.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(rt::finish_exit_work(test_env::kPatience));
  EXPECT_TRUE(called);
  done.set_value();
  launch.join();
}

}  // namespace
