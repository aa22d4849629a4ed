// Broadcast channel: every receiver sees every value sent after it subscribed,
// as long as it keeps up. The channel retains the last CAPACITY values; a
// receiver that falls further behind skips the oldest ones and is told how
// many it missed.
//
//   auto [tx, rx] = rt::broadcast<Event>(64);
//   auto rx2 = tx.subscribe();
//   while (auto msg = co_await rx.recv()) { msg->missed; msg->value; }
//
// Threads: senders are thread-safe and copyable; receivers are used and
// awaited on the UI thread. Cancellation: a cancelled recv() consumes nothing.
#pragma once

#include <cassert>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/rt/internal/remote_wait.h"
#include "platform/rt/task.h"

namespace rt {

template <class T>
struct BroadcastMsg {
  T value;
  std::uint64_t missed = 0;  // values dropped for this receiver just before this one
};

namespace detail {

template <class T>
struct BroadcastState {
  std::mutex mutex;
  std::size_t capacity = 1;
  std::deque<T> ring;
  std::uint64_t head_seq = 0;  // sequence number of ring.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<RemoteWaiter> waiters;

  std::uint64_t end_seq() const { return head_seq + ring.size(); }
};

// Per-receiver read position, shared with its pending recv() task.
struct BroadcastCursor {
  std::uint64_t next = 0;
};

template <class T>
Task<std::optional<BroadcastMsg<T>>> broadcast_recv(std::shared_ptr<BroadcastState<T>> s,
                                                    std::shared_ptr<BroadcastCursor> c) {
  for (;;) {
    co_await remote_wait(
        *s, [&] { return c->next < s->end_seq() || s->senders == 0; },
        [&](RemoteWaiter w) { s->waiters.push_back(std::move(w)); });
    std::lock_guard lock(s->mutex);
    std::uint64_t missed = 0;
    if (c->next < s->head_seq) {
      missed = s->head_seq - c->next;
      c->next = s->head_seq;
    }
    if (c->next < s->end_seq()) {
      std::optional<BroadcastMsg<T>> msg(BroadcastMsg<T>{s->ring[c->next - s->head_seq], missed});
      ++c->next;
      co_return msg;
    }
    if (s->senders == 0) co_return std::nullopt;
  }
}

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : s_(std::move(s)), cursor_(std::make_shared<detail::BroadcastCursor>()) {
    cursor_->next = next;
  }
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
      cursor_ = std::move(o.cursor_);
    }
    return *this;
  }
  ~BroadcastReceiver() { reset(); }

  // The next value (a copy), with the count of values this receiver missed;
  // nullopt once every sender is gone and everything retained is read. UI
  // thread; one recv() at a time per receiver.
  Task<std::optional<BroadcastMsg<T>>> recv() {
    assert(s_ && "recv() on an empty rt::BroadcastReceiver");
    assert(detail::on_ui_thread());
    return detail::broadcast_recv(s_, cursor_);
  }

 private:
  void reset() {
    if (auto s = std::move(s_)) {
      std::lock_guard lock(s->mutex);
      --s->receivers;
    }
  }
  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::shared_ptr<detail::BroadcastCursor> cursor_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {}
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() { reset(); }

  // Retains V for every receiver; false (V dropped) when there is none. Any thread.
  bool send(T v) {
    if (!s_) return false;
    std::vector<detail::RemoteWaiter> woken;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->receivers == 0) return false;
      s_->ring.push_back(std::move(v));
      if (s_->ring.size() > s_->capacity) {
        s_->ring.pop_front();
        ++s_->head_seq;
      }
      woken.swap(s_->waiters);
    }
    for (auto& w : woken) w.wake();
    return true;
  }

  // A new receiver that sees values sent from now on. Any thread.
  BroadcastReceiver<T> subscribe() {
    assert(s_ && "subscribe() on an empty rt::BroadcastSender");
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    return BroadcastReceiver<T>(s_, s_->end_seq());
  }

  void reset() {
    auto s = std::move(s_);
    if (!s) return;
    std::vector<detail::RemoteWaiter> woken;
    {
      std::lock_guard lock(s->mutex);
      if (--s->senders == 0) woken.swap(s->waiters);
    }
    for (auto& w : woken) w.wake();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

// A broadcast channel retaining the last CAPACITY values (at least 1), with
// its first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastState<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  s->senders = 1;
  BroadcastSender<T> tx(s);
  auto rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace rt
