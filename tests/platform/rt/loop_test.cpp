// The real loop over the GLib main context: timers, pool completions and posts
// from other threads wake it, and quit() ends run().
#include "platform/rt/loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/rt/blocking.h"
#include "platform/rt/channel.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"

using namespace std::chrono_literals;

namespace {

TEST(Loop, RunsTasksOnTheMainContextUntilQuit) {
  rt::Loop loop;
  rt::Scope scope;
  auto [tx, rx] = rt::unbounded<int>();
  std::vector<std::string> log;
  scope.spawn([](rt::Loop& loop, rt::Receiver<int> rx, std::vector<std::string>& log)
                  -> rt::Task<void> {
    const auto start = rt::now();
    co_await rt::sleep(2ms);
    if (rt::now() - start >= 2ms) log.push_back("slept");
    auto job = rt::blocking([] { return 21 * 2; });
    log.push_back("job " + std::to_string(co_await std::move(job)));
    while (auto v = co_await rx.recv()) log.push_back("got " + std::to_string(*v));
    loop.quit();
  }(loop, std::move(rx), log));
  std::thread sender([tx = std::move(tx)]() mutable {
    tx.send(1);
    tx.send(2);
  });
  // Another GLib source on the same context keeps working alongside.
  bool idle_ran = false;
  g_idle_add(
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &idle_ran);
  loop.run();
  sender.join();
  EXPECT_TRUE(idle_ran);
  EXPECT_EQ(log, (std::vector<std::string>{"slept", "job 42", "got 1", "got 2"}));
}

TEST(Loop, PostFromAnotherThreadWakesAnIdleLoop) {
  rt::Loop loop;
  bool ran = false;
  std::thread t([&] {
    rt::post([&] {
      ran = true;
      loop.quit();
    });
  });
  loop.run();
  t.join();
  EXPECT_TRUE(ran);
}

}  // namespace
