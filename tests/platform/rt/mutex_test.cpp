// Async mutex: FIFO order across suspension points and hand-over on cancellation.
#include "platform/rt/mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"

using namespace std::chrono_literals;

namespace {

rt::Task<void> hold(rt::Mutex& m, char name, std::string& log, std::chrono::milliseconds d) {
  auto guard = co_await m.lock();
  log += name;
  co_await rt::sleep(d);
  log += name;
}

TEST(Mutex, WaitersAcquireInCallOrderAndNeverOverlap) {
  rt::TestLoop loop;
  rt::Mutex m;
  rt::Scope scope;
  std::string log;
  // Later waiters hold it for less time, so any reordering or overlap shows.
  scope.spawn(hold(m, 'a', log, 30ms));
  scope.spawn(hold(m, 'b', log, 20ms));
  scope.spawn(hold(m, 'c', log, 10ms));
  loop.run_until_idle();
  // A newcomer while the lock is being handed over must queue behind.
  EXPECT_FALSE(m.try_lock().has_value());
  ASSERT_TRUE(loop.run_until([&] { return scope.empty(); }, 1s));
  EXPECT_EQ(log, "aabbcc");
  EXPECT_EQ(loop.elapsed(), 60ms);
  EXPECT_FALSE(m.locked());
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(Mutex, CancelledWaitersArePassedOverEvenAfterTheHandOver) {
  rt::TestLoop loop;
  rt::Mutex m;
  std::string log;
  auto waiting = std::make_unique<rt::Scope>();
  auto handed = std::make_unique<rt::Scope>();
  rt::Scope scope;
  scope.spawn([](rt::Mutex& m, std::string& log, std::unique_ptr<rt::Scope>& handed)
                  -> rt::Task<void> {
    auto guard = co_await m.lock();
    co_await rt::sleep(10ms);
    guard.unlock();   // hands the lock to 'h' ...
    handed.reset();   // ... which is cancelled before its turn
    log += 'a';
  }(m, log, handed));
  loop.run_until_idle();
  waiting->spawn(hold(m, 'w', log, 1ms));
  loop.run_until_idle();
  handed->spawn(hold(m, 'h', log, 1ms));
  scope.spawn(hold(m, 'z', log, 1ms));
  loop.run_until_idle();
  waiting.reset();  // cancelled while queued
  ASSERT_TRUE(loop.run_until([&] { return scope.empty(); }, 1s));
  EXPECT_EQ(log, "azz");
  EXPECT_FALSE(m.locked());
}

}  // namespace
