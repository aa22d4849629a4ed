#include "platform/rt/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/child.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"

namespace {

// Runs the loop until PRED holds or 5 s of real time passed: the posts come
// from threads the test loop does not know about.
bool pump_until(rt::TestLoop& loop, const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred() && std::chrono::steady_clock::now() < deadline) {
    loop.run_until_idle();
    std::this_thread::yield();
  }
  return pred();
}

// A worker thread's exception ends that thread only; the hook hears of it on
// the UI thread with the call site, and a throwing line callback of a child
// process neither stops the reader nor hangs the wait.
TEST(Thread, EscapingExceptionsGoToThePanicHookNotToTerminate) {
  rt::TestLoop loop;
  std::vector<rt::PanicInfo> panics;
  rt::set_panic_hook([&](const rt::PanicInfo& info) { panics.push_back(info); });

  rt::start_thread([] { throw std::runtime_error("worker broke"); });
  ASSERT_TRUE(pump_until(loop, [&] { return !panics.empty(); }));
  EXPECT_EQ(panics[0].message, "worker broke");
  EXPECT_NE(panics[0].where.find("thread_test.cpp:"), std::string::npos) << panics[0].where;

  int lines = 0;
  proc::Command cmd;
  cmd.argv = {"/bin/sh", "-c", "echo one; echo two"};
  auto child = proc::spawn(cmd, [&](proc::Line) {
    ++lines;
    throw std::runtime_error("callback broke");
  });
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  EXPECT_EQ(lines, 2);
  ASSERT_TRUE(pump_until(loop, [&] { return panics.size() == 3; }));
  EXPECT_EQ(panics[2].message, "callback broke");
  rt::set_panic_hook(nullptr);
}

}  // namespace
