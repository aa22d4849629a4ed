// Channels: ordering, end of stream, full/closed drops, broadcast lag, one-shot,
// and cross-thread sends waking a receiver on the UI thread.
#include "platform/rt/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/rt/broadcast.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"

using namespace std::chrono_literals;

namespace {

// Takes the receiver by value, so it lives in the coroutine frame and is released when the stream
// has ended.
template <class T>
rt::Task<std::vector<T>> collect(rt::Receiver<T> rx) {
  std::vector<T> out;
  while (auto v = co_await rx.recv()) out.push_back(std::move(*v));
  co_return out;
}

TEST(Unbounded, ReceivesInOrderAndEndsWhenEverySenderIsGone) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::unbounded<std::string>();
  auto tx2 = tx;
  std::optional<std::vector<std::string>> got;
  rt::Scope scope;
  // The lambda captures nothing: parameters are kept in the coroutine frame, while captures would
  // die with the temporary lambda at the end of this statement.
  scope.spawn([](rt::Receiver<std::string> rx, auto& out) -> rt::Task<void> {
    out = co_await collect(std::move(rx));
  }(std::move(rx), got));
  // Lets the task reach recv() on an empty queue, so the sends below have to wake a suspended
  // receiver.
  loop.run_until_idle();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx2.send("b"));
  tx.reset();
  loop.run_until_idle();
  EXPECT_FALSE(got.has_value());  // tx2 still open
  EXPECT_TRUE(tx2.send("c"));
  tx2.reset();
  loop.run_until_idle();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Unbounded, SendsFromPoolThreadsWakeTheReceiverOnTheUiThread) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::unbounded<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns its own copy of the sender, which goes away with the thread's function
    // object.
    threads.emplace_back([tx = tx, t]() mutable {
      for (int i = 0; i < 250; ++i) tx.send(t * 1000 + i);
    });
  }
  // While this original sender is alive the stream cannot end, and block_on below would wait
  // forever.
  tx.reset();
  const auto ui = std::this_thread::get_id();
  auto sum = [](rt::Receiver<int> rx, std::thread::id ui) -> rt::Task<long> {
    long s = 0;
    int n = 0;
    while (auto v = co_await rx.recv()) {
      // The values sent are never negative, so -1 (resumed on the wrong thread) and -2 (wrong
      // number of items) cannot be mistaken for a sum.
      if (std::this_thread::get_id() != ui) co_return -1;
      s += *v;
      ++n;
    }
    co_return n == 1000 ? s : -2;
  };
  auto task = sum(std::move(rx), ui);
  // Comes to 1,624,500: the thread offsets add 250 * (0 + 1000 + 2000 + 3000) = 1,500,000 and the
  // four runs of 0..249 add 4 * 31,125.
  long expected = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 250; ++i) expected += t * 1000 + i;
  // The senders finish on their own; block_on waits for the end of stream.
  for (auto& th : threads) th.join();
  EXPECT_EQ(loop.block_on(std::move(task)), expected);
}

TEST(Unbounded, DroppedReceiverMakesSendsFailAndFreesItems) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::unbounded<std::shared_ptr<int>>();
  auto item = std::make_shared<int>(7);
  EXPECT_TRUE(tx.send(item));
  EXPECT_EQ(item.use_count(), 2);
  rx.close();
  // Closing frees the queued copy at once, although the sender is still alive.
  EXPECT_EQ(item.use_count(), 1);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(item));
}

TEST(Unbounded, CancelledRecvTakesNothing) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::unbounded<int>();
  {
    rt::Scope scope;
    // The receiver is passed by reference so that it outlives the task, which is destroyed while
    // suspended in recv().
    scope.spawn([](rt::Receiver<int>& rx) -> rt::Task<void> { co_await rx.recv(); }(rx));
    loop.run_until_idle();
  }
  // A cancelled receive that stayed registered could swallow this value; it has to remain in the
  // queue for try_recv().
  tx.send(1);
  loop.run_until_idle();
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
}

TEST(Bounded, TrySendDropsWhenFullOrClosed) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::bounded<int>(2);
  struct Step {
    int value;
    bool accepted;
  };
  // Two items fill the channel, so 3 is refused. The refusal leaves the queue as it was: the reads
  // below give 1, 2 and 4.
  for (auto [value, accepted] : {Step{1, true}, Step{2, true}, Step{3, false}}) {
    EXPECT_EQ(tx.try_send(value), accepted) << value;
  }
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_TRUE(tx.try_send(4));  // room again
  EXPECT_EQ(rx.try_recv(), std::optional<int>(2));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(4));
  rx.close();
  EXPECT_FALSE(tx.try_send(5));
}

TEST(Oneshot, DeliversOnceOrReportsTheSenderGone) {
  rt::TestLoop loop;
  {
    auto [tx, rx] = rt::oneshot<int>();
    EXPECT_TRUE(tx.send(42));
    // The second send is refused even though the first value has not been read yet.
    EXPECT_FALSE(tx.send(43));
    EXPECT_EQ(loop.block_on(rx.recv()), std::optional<int>(42));
  }
  {
    auto [tx, rx] = rt::oneshot<int>();
    auto pending = rx.recv();
    // The thread's function object is the sender's last owner, so the sender is gone when join()
    // returns and the receive ends empty instead of waiting.
    std::thread([tx = std::move(tx)]() mutable { (void)tx; }).join();  // dropped unsent
    EXPECT_EQ(loop.block_on(std::move(pending)), std::nullopt);
  }
}

TEST(Broadcast, EveryReceiverSeesEachValueAndASlowOneIsToldWhatItMissed) {
  rt::TestLoop loop;
  auto [tx, fast] = rt::broadcast<int>(2);
  auto slow = tx.subscribe();
  std::vector<int> fast_seen;
  rt::Scope scope;
  scope.spawn([](rt::BroadcastReceiver<int> rx, std::vector<int>& out) -> rt::Task<void> {
    while (auto m = co_await rx.recv()) {
      EXPECT_EQ(m->missed, 0u);
      out.push_back(m->value);
    }
  }(std::move(fast), fast_seen));
  loop.run_until_idle();
  for (int i = 1; i <= 5; ++i) {
    // Running the loop after each send keeps the fast receiver within the two retained values,
    // which is why it misses nothing.
    EXPECT_TRUE(tx.send(i));
    loop.run_until_idle();
  }
  EXPECT_EQ(fast_seen, (std::vector<int>{1, 2, 3, 4, 5}));

  // The slow receiver read nothing yet: 1..3 fell out of the two retained.
  auto m = loop.block_on(slow.recv());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->value, 4);
  EXPECT_EQ(m->missed, 3u);
  m = loop.block_on(slow.recv());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->value, 5);
  // The gap is reported once, with the first value after it; the count then starts again from
  // zero.
  EXPECT_EQ(m->missed, 0u);

  auto late = tx.subscribe();  // sees only what comes next
  tx.send(6);
  EXPECT_EQ(loop.block_on(late.recv())->value, 6);

  tx.reset();
  // A value sent before the sender went is still delivered, and only then does the stream end.
  EXPECT_EQ(loop.block_on(slow.recv())->value, 6);
  EXPECT_FALSE(loop.block_on(slow.recv()).has_value());
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
  rt::TestLoop loop;
  auto [tx, rx] = rt::broadcast<int>(4);
  // Assigning an empty receiver drops the only subscriber.
  rx = rt::BroadcastReceiver<int>();
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
